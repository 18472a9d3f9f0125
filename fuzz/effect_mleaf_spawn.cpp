// A multi-leaf effect's spawn image: a version byte (46 or older images store "particles_color" packed, newer ones as
// four floats), the effect's image with the colour, then the next value of the level. The entity stops at the first
// damaged or missing value.
#include <cstdint>
#include <string>

#include "dErazud/archive/u_archive.h"
#include "dErazud/object/uobject_effect_mleaf.h"
#include "dErazud/object/uobject_t.h"
#include "archive_input.h"
#include "fuzz_support.h"

using fuzz_support::bytes;

namespace {

gtl::intrusive_ptr<u_object_effect_mleaf> make_effect() {
  return gtl::intrusive_ptr<u_object_effect_mleaf>(new uobject_t<u_object_effect_mleaf, 1, 0u>());
}

constexpr uint16_t current_version = 53;
constexpr uint16_t packed_version = u_object_effect_mleaf::packed_color_last_version;

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  const uint8_t writer_flags[] = {0x10, 0x14};
  for (uint8_t flags : writer_flags)
    for (uint16_t version : {packed_version, current_version}) {
      gtl::intrusive_ptr<u_object_effect_mleaf> e = make_effect();
      e->name(str_shared("steam_vent_02"), 0);
      e->particles = str_shared("steam");
      e->add_label(str_shared("vent"));
      e->particles_color_value = {0.8f, 0.9f, 1.f, 0.5f};
      const auto write = [&](const u_archive_ptr& w) {
        w->w_u16(0, "version", version);
        if (version > packed_version) {
          e->save_dynamic(w);
        } else {
          e->uobject_effect::save_dynamic(w);
          w->w_color(0, "particles_color", uint32_t{0x80CCE5FFu});
        }
      };
      fuzz_support::add_archive_seed(sink, "v" + std::to_string(unsigned(version)), flags, write);
    }
}

// Input: a stream with its flags byte holding a u16 version, the spawn image and a u32.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::archive_input input(data, size);
  u_archive_ptr r = input.archive;
  if (!r) return 0;
  uint16_t version = current_version;
  r->r_u16(0, "version", version);
  gtl::intrusive_ptr<u_object_effect_mleaf> e = make_effect();
  if (e->load_dynamic(r, version)) fuzz_support::read_next(*r);
  e->unload_dynamic();
  return 0;
}
