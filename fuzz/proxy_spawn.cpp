// A proxy entity's spawn image: the entity's values, "slice_count" and the array "entities" of entity links, then the
// next value of the level. The proxy reads it and stops at the first damaged or missing value; what it read is
// written back.
#include <cstdint>
#include <memory>

#include "dErazud/archive/u_archive.h"
#include "dErazud/entities/entities.h"
#include "dErazud/object/uobject_proxy.h"
#include "dErazud/object/uobject_t.h"
#include "archive_input.h"
#include "fuzz_support.h"
#include "uCore/vfs/storage.h"

namespace {

gtl::intrusive_ptr<uobject_proxy> make_proxy() {
  return gtl::intrusive_ptr<uobject_proxy>(new uobject_t<uobject_proxy, 1, 0u>());
}

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  // Links are saved only when they resolve: the seeds are written with a registry of their own.
  entities_server registry;
  entities_core* const saved = g_entities;
  g_entities = &registry;
  gtl::intrusive_ptr<uobject_proxy> members[3] = {make_proxy(), make_proxy(), make_proxy()};
  for (uint16_t i = 0; i < 3; ++i) registry.e_register(gtl::intrusive_ptr<uobject>(members[i].get()), 600 + i);
  const uint8_t writer_flags[] = {0x10, 0x14};
  const struct {
    const char* label;
    uint16_t slices;
    int links;
  } shapes[] = {{"empty", 0, 0}, {"one", 1, 1}, {"sliced", 4, 3}};
  for (uint8_t flags : writer_flags)
    for (const auto& shape : shapes) {
      gtl::intrusive_ptr<uobject_proxy> proxy = make_proxy();
      proxy->name(str_shared("group_01"), 0);
      proxy->slice_count = shape.slices;
      for (int i = 0; i < shape.links; ++i) proxy->add_entity(members[i].get());
      fuzz_support::add_archive_seed(sink, shape.label, flags, [&](const u_archive_ptr& w) { proxy->save_dynamic(w); });
      proxy->clear_links();
    }
  g_entities = saved;
}

// Input: a stream with its flags byte holding one spawn image and a u32 behind it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::archive_input input(data, size);
  u_archive_ptr r = input.archive;
  if (!r) return 0;
  gtl::intrusive_ptr<uobject_proxy> proxy = make_proxy();
  if (proxy->load_dynamic(r, 1)) {
    fuzz_support::read_next(*r);
    proxy->create_backlinks();
    vfs::istorage_ptr storage = vfs::istorage::create();
    u_archive_ptr w = create_u_archive_stream(storage.get(), archive_core::flag_flat);
    if (w) proxy->save_dynamic(w);
  }
  proxy->unload_dynamic();
  return 0;
}
