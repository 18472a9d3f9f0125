// An entity's saved root mover, as the entity's save-game state holds it: the mover's values, then the next value of
// the entity's state. The entity loads it into a mover and drops the mover when the state cannot drive it.
#include <cstdint>
#include <cstdio>

#include "dErazud/archive/u_archive.h"
#include "dErazud/object/root_mover.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_t.h"
#include "archive_input.h"
#include "fuzz_support.h"
#include "uCore/vfs/storage.h"

using fuzz_support::bytes;

namespace {

class moved_entity : public uobject {
 public:
  void move_ended() {}
};

const callback_registration g_register_ended("moved_entity:move_ended", &moved_entity::move_ended);

gtl::intrusive_ptr<uobject> make_entity() { return gtl::intrusive_ptr<uobject>(new uobject_t<moved_entity, 1, 0u>()); }

_matrix<float> target_pose() {
  _matrix<float> m = m4f_identity;
  m.row[0] = {0.f, 0.f, -1.f, 0.f};
  m.row[2] = {1.f, 0.f, 0.f, 0.f};
  m.row[3] = {4.f, 0.f, 2.f, 1.f};
  return m;
}

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  const uint8_t writer_flags[] = {0x10, 0x14};
  for (uint8_t flags : writer_flags)
    for (uint8_t mode = 0; mode < 4; ++mode) {
      gtl::intrusive_ptr<uobject> entity = make_entity();
      entity->transform.row[3] = {1.f, 2.f, 3.f, 1.f};
      u_object_root_mover mover(gtl::weak_ptr<uobject>(entity.get()), static_cast<u_object_root_mover::rm_mode>(mode),
                                mode == 1);
      if (mode == 2) mover.init_interp(target_pose(), 1500, vs_move_params::smoothstep, {}, {});
      const auto write = [&](const u_archive_ptr& w) {
        mover.save_active(*w);
      };
      fuzz_support::add_archive_seed(sink, "mode_" + std::to_string(unsigned(mode)), flags, write);
      mover.mode = u_object_root_mover::rm_posrot;  // goes without touching callbacks or controls
    }
}

// Input: a stream with its flags byte holding one saved mover and a u32 behind it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::archive_input input(data, size);
  u_archive_ptr r = input.archive;
  if (!r) return 0;
  gtl::intrusive_ptr<uobject> entity = make_entity();
  if (entity->load_rootmover(*r, 1)) {
    _matrix<float> out = entity->transform;
    int finished = 0;
    serializable_callback cb;
    entity->root_mover->update(out, entity->scale, time_span{16000}, finished, cb);
  }
  fuzz_support::read_next(*r);
  entity->delete_rootmover();
  return 0;
}
