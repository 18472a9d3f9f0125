// Reading entities' spawn images against the archive reads alone: 10,000 bare images (no model, no scripts), each
// read by `uobject::load_dynamic` into its entity, against the same bytes read through the archive's value reads in
// the same order with nothing applied. The ratio is what the entity's own work (flags, scale rules, checks after every
// value, registration) costs over the reads it cannot do without.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench_compare.h"
#include "dErazud/archive/u_archive.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_t.h"
#include "uCore/archive/archive_array.h"
#include "uCore/core/half_float.h"
#include "uCore/vfs/storage.h"

namespace {

constexpr int image_count = 10000;

class bench_entity : public uobject {};
using entity_ref = gtl::intrusive_ptr<uobject>;

struct spawn_set {
  std::vector<std::vector<uint8_t>> images;
  std::vector<entity_ref> entities;
};

spawn_set make_set() {
  spawn_set set;
  for (int i = 0; i < image_count; ++i) {
    entity_ref source(new uobject_t<bench_entity, 1, 0u>());
    char name[32];
    std::snprintf(name, sizeof(name), "crate_%05d", i);
    source->name(str_shared(name), 0);
    source->render_flags = 0x41;
    source->props_set(uobject::props_net_sync | uobject::props_qsave_chunk_mask, true);
    _matrix<float> m = m4f_identity;
    m.row[3] = {float(i), 2.f, 3.f, 1.f};
    source->force_transform(m, 1);
    source->distance_fade = float_to_half(2.5f);
    source->aux_value = make_half4(0.5f, 0.25f, 2.f, 2.5f);
    vfs::istorage_ptr storage = vfs::istorage::create();
    {
      u_archive_ptr w = create_u_archive_stream(storage.get(), archive_core::flag_flat);
      source->save_dynamic(w);
    }
    set.images.emplace_back(storage->data(), storage->data() + storage->size());
    set.entities.emplace_back(new uobject_t<bench_entity, 1, 0u>());
  }
  return set;
}

u_archive_ptr over(const std::vector<uint8_t>& b) {
  return create_u_archive_stream(nullptr, vfs::reader_base(b.data(), static_cast<uint32_t>(b.size())));
}

void load_dynamic_vs_raw_reads(benchmark::State& state) {
  spawn_set set = make_set();
  uint64_t failures = 0;
  auto ours = [&] {
    for (int i = 0; i < image_count; ++i)
      if (!set.entities[i]->load_dynamic(over(set.images[i]), 1)) ++failures;
    benchmark::DoNotOptimize(failures);
  };
  uint64_t sum = 0;
  auto reference = [&] {
    for (int i = 0; i < image_count; ++i) {
      u_archive_ptr a = over(set.images[i]);
      str_shared name, visual;
      uint8_t oflags, sflags, chunk;
      float cull;
      _matrix<float> m;
      uint16_t dao, sector;
      _vec4<float> aux;
      bool active;
      a->r_stringz(0, "name", name, str_shared::st_string);
      a->r_bool8(0, "oflags", oflags);
      a->r_bool8(0, "sflags", sflags);
      a->r_fp32(0, "cull_distance", cull);
      a->r_pose(0, "", m);
      a->r_stringz(0, "visual", visual, str_shared::st_string);
      a->r_u16(0, "dao_val", dao);
      a->r_color(0, "render_aux_val", aux);
      u_archive_array_handle array = a->r_array_s(0, "vss_ver_6", "rec_%04d");
      a->r_bool(0, "vs_active", active);
      a->r_u16(0, "spatial_sector", sector);
      a->r_u8(0, "qsave_chunk", chunk);
      sum += oflags + sflags + chunk + dao + sector + active + uint64_t(cull) + uint64_t(m.row[3].x + aux.w) +
             (array ? array->count() : 7u) + name.size();
    }
    benchmark::DoNotOptimize(sum);
  };
  bench::compare_items(state, image_count, ours, reference);
  if (failures) state.SkipWithError("a spawn image failed to load");
  for (entity_ref& e : set.entities) e->unload_dynamic();
}

}  // namespace

BENCHMARK(load_dynamic_vs_raw_reads)->UseManualTime()->Unit(benchmark::kMillisecond);
