// A text counter's spawn image: the entity's values, the text helper's keys and the counter's, then the next value of
// the level; after it, the counter's save-game state. The counter reads both and builds its text.
#include <cstdint>
#include <cstdio>

#include "dErazud/archive/u_archive.h"
#include "dErazud/object/text_helper.h"
#include "dErazud/object/uobject_t.h"
#include "archive_input.h"
#include "fuzz_support.h"
#include "uCore/vfs/storage.h"

using fuzz_support::bytes;

namespace {

gtl::intrusive_ptr<text_helper_counter> make_entity() {
  return gtl::intrusive_ptr<text_helper_counter>(new uobject_t<text_helper_counter, 1, 0u>());
}

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  const uint8_t writer_flags[] = {0x10, 0x14};
  const uint32_t formats[] = {3, 7, 200};
  for (uint8_t flags : writer_flags)
    for (uint32_t format : formats) {
      gtl::intrusive_ptr<text_helper_counter> entity = make_entity();
      entity->literal = str_shared("%s%n");
      entity->text_key.key = str_shared("sign");
      entity->counter_format = format;
      entity->start_time = 90061001;
      entity->countdown = 90061001;
      entity->running = 1;
      char label[16];
      std::snprintf(label, sizeof label, "format_%u", format);
      fuzz_support::add_archive_seed(sink, label, flags, [&](const u_archive_ptr& w) {
        entity->save_dynamic(w);
        w->w_u32(0, "next", 0);
        entity->save_active(w);
      });
    }
}

// Input: a stream with its flags byte holding one spawn image, a u32, then the save-game state.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::archive_input input(data, size);
  u_archive_ptr r = input.archive;
  if (!r) return 0;
  gtl::intrusive_ptr<text_helper_counter> entity = make_entity();
  if (entity->load_dynamic(r, 1)) {
    fuzz_support::read_next(*r);
    if (entity->load_active(r, 1)) (void)entity->text();
  }
  entity->unload_dynamic();
  return 0;
}
