// A static object's spawn image (plain, breakable, movable or aux-effect), then the next value of the level. The
// image is read at the current format and at the older formats whose flag byte, collision group and breakable keys
// differ; the object stops at the first damaged or missing value.
#include <cstdint>
#include <cstdio>

#include "dErazud/archive/u_archive.h"
#include "dErazud/object/uobject_static.h"
#include "dErazud/object/uobject_t.h"
#include "archive_input.h"
#include "fuzz_support.h"
#include "uCore/vfs/storage.h"

using fuzz_support::bytes;

namespace {

template <class T>
gtl::intrusive_ptr<T> make_entity() {
  return gtl::intrusive_ptr<T>(new uobject_t<T, 1, 0u>());
}

template <class T>
void read_one(const uint8_t* data, size_t size, uint16_t version) {
  fuzz_support::archive_input input(data, size);
  u_archive_ptr r = input.archive;
  if (!r) return;
  gtl::intrusive_ptr<T> entity = make_entity<T>();
  if (entity->load_dynamic(r, version)) fuzz_support::read_next(*r);
  entity->unload_dynamic();
}

template <class T, class F>
void add_seed(fuzz_support::seed_sink& sink, const char* label, F&& fill) {
  const uint8_t writer_flags[] = {0x10, 0x14};
  for (uint8_t flags : writer_flags) {
    gtl::intrusive_ptr<T> entity = make_entity<T>();
    entity->name(str_shared("prop_01"), 0);
    fill(*entity);
    fuzz_support::add_archive_seed(sink, label, flags, [&](const u_archive_ptr& w) { entity->save_dynamic(w); });
  }
}

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  add_seed<uobject_static>(sink, "static", [](uobject_static& e) {
    e.static_flags = uobject_static::stf_raycast | uobject_static::stf_jumpover | 5;
  });
  add_seed<uobject_static_breakable>(sink, "breakable", [](uobject_static_breakable& e) {
    e.health = 25.f;
    e.die_sound = str_shared("glass");
    e.die_particles = str_shared("shards");
    e.pflags = uobject_static_breakable::pf_impulse_kill;
    e.death_impulse = 3.f;
  });
  add_seed<uobject_static_movable>(sink, "movable", [](uobject_static_movable& e) { e.static_flags = 0x7FF; });
  add_seed<uobject_static_aux_effect>(sink, "aux_effect", [](uobject_static_aux_effect& e) {
    e.aux_position = {1.f, -1.f, 0.f};
    e.aux_selflight = {0.5f, 0.5f, 0.5f, 1.f};
  });
}

// Input: a stream with its flags byte holding one spawn image and a u32 behind it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  read_one<uobject_static>(data, size, uobject::spawn_version);
  read_one<uobject_static>(data, size, 23);
  read_one<uobject_static>(data, size, 15);
  read_one<uobject_static_breakable>(data, size, uobject::spawn_version);
  read_one<uobject_static_breakable>(data, size, 42);
  read_one<uobject_static_movable>(data, size, uobject::spawn_version);
  read_one<uobject_static_aux_effect>(data, size, uobject::spawn_version);
  return 0;
}
