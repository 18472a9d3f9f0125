// A restrictor's spawn image: the entity's values, its label, shapes, groups, flags, sight blocking, scene type, step
// material and dynamic mode, then the next value of the level. Each input is read as an image of the versions whose
// layouts differ (one shape, the shape array, the old obstacle group and sight flags, the sight byte); the entity
// stops at the first damaged or missing value and builds its form only from what it read whole.
#include <cstdint>
#include <cstdio>

#include "dErazud/archive/u_archive.h"
#include "dErazud/object/uobject_restrictor.h"
#include "dErazud/object/uobject_t.h"
#include "archive_input.h"
#include "fuzz_support.h"
#include "uCore/vfs/storage.h"
#include "uPhysics/interface/collision_forms.h"

using fuzz_support::bytes;

namespace {

gtl::intrusive_ptr<uobject_restrictor> make_entity() {
  return gtl::intrusive_ptr<uobject_restrictor>(new uobject_t<uobject_restrictor, 1, 0u>());
}

icform_shape::shape_def sphere(float x, float r) {
  icform_shape::shape_def d;
  d.kind = icform_shape::shape_def::sphere;
  d.center = {x, 0.f, 0.f};
  d.radius = r;
  return d;
}

icform_shape::shape_def box(float x, float h) {
  icform_shape::shape_def d;
  d.center = {x, 1.f, 2.f};
  d.half = {h, h, h};
  return d;
}

constexpr uint16_t versions[] = {1, 40, 47, 53};

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  const uint8_t writer_flags[] = {0x10, 0x14};
  for (uint8_t flags : writer_flags)
    for (int shapes = 0; shapes < 3; ++shapes) {
      gtl::intrusive_ptr<uobject_restrictor> entity = make_entity();
      entity->name(str_shared("volume_01"), 0);
      entity->label_text = str_shared("door");
      shape_list list;
      if (shapes > 0) list.push_back(sphere(1.f, 2.f));
      if (shapes > 1) list.push_back(box(3.f, 0.5f));
      if (list.size() != 0)
        entity->cform = g_cform_server->create_trigger_form(entity.get(), list, 4, uphysics::scene_1);
      entity->rflags = uobject_restrictor::rf_obstacle | (uint64_t{2} << uobject_restrictor::rf_ai_vision_shift) |
                       (uint64_t{7} << uobject_restrictor::rf_obstacle_group_shift) | 0x3FFF;
      const auto write = [&](const u_archive_ptr& w) { entity->save_dynamic(w); };
      char label[32];
      std::snprintf(label, sizeof(label), "shapes_%d", shapes);
      fuzz_support::add_archive_seed(sink, label, flags, write);
    }
}

// Input: a stream with its flags byte holding one spawn image and a u32 behind it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (uint16_t version : versions) {
    fuzz_support::archive_input input(data, size);
    u_archive_ptr r = input.archive;
    if (!r) return 0;
    gtl::intrusive_ptr<uobject_restrictor> entity = make_entity();
    entity->on_load_static_data();
    if (entity->load_dynamic(r, version)) {
      fuzz_support::read_next(*r);
      entity->contains(_vector{0.f, 0.f, 0.f, 1.f});
    }
    entity->unload_dynamic();
  }
  return 0;
}
