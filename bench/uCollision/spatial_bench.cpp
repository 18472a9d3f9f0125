// The spatial database against a brute-force loop over the same spheres (and, for commits, a hashed uniform grid).
// 50,000 entities of radius 0.5 to 5 m in a 2 km cube; the counter "ratio" is our time over the alternative's.
#include <benchmark/benchmark.h>

#include "bench_compare.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "uCollision/spatial/spatial_db.h"
#include "uCore/math/frustum.h"

namespace {

class bench_entity : public uspatial::entity {
 public:
  bench_entity(uspatial::dbase* db, const _sphere& s) : entity(db) {
    sphere = s;
    type_mask.store(1);
  }
};

struct world {
  std::unique_ptr<uSpatialDB> db{new uSpatialDB()};
  std::vector<std::unique_ptr<bench_entity>> entities;
  std::vector<_sphere> spheres;  // the brute force's copy
  std::vector<uint32_t> masks;

  world() {
    std::mt19937 rng(2101);
    std::uniform_real_distribution<float> pos(-1000, 1000), radius(0.5f, 5.f);
    for (int i = 0; i < 50'000; ++i) {
      const _sphere s{pos(rng), pos(rng), pos(rng), radius(rng)};
      entities.push_back(std::make_unique<bench_entity>(db.get(), s));
      entities.back()->spatial_register();
      spheres.push_back(s);
      masks.push_back(1);
    }
  }
  ~world() {
    entities.clear();
  }
};

world& the_world() {
  static world w;
  return w;
}

struct counter {
  uint64_t n = 0;
  bool on_entity(uspatial::entity*) { return ++n, false; }
  void on_batch(uspatial::entity**, uint32_t count) { n += count; }
};

bool ray_hits(const _sphere& s, const _vec3<float>& o, const _vec3<float>& d, float range) {
  const float mx = o.x - s.x, my = o.y - s.y, mz = o.z - s.z;
  const float c = mx * mx + my * my + mz * mz - s.r * s.r;
  if (c < 0) return true;
  const float b = mx * d.x + my * d.y + mz * d.z;
  if (b >= 0 || b * b < c) return false;
  return -b - std::sqrt(b * b - c) <= range;
}

void q_box_20m_vs_brute_force(benchmark::State& state) {
  world& w = the_world();
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> pos(-1000, 1000);
  std::vector<_vec3<float>> centres(200);
  for (auto& c : centres) c = {pos(rng), pos(rng), pos(rng)};
  const _vec3<float> half{10, 10, 10};
  bench::compare_items(
      state, int64_t(centres.size()),
      [&] {
        counter c;
        for (const auto& q : centres) w.db->q_box(uspatial::box_cb(&c, &counter::on_entity), 0, 1, q, half);
        benchmark::DoNotOptimize(c.n);
      },
      [&] {
        uint64_t n = 0;
        for (const auto& q : centres)
          for (size_t i = 0; i < w.spheres.size(); ++i) {
            const _sphere& s = w.spheres[i];
            n += (w.masks[i] & 1) == 1 && s.x + s.r >= q.x - half.x && s.x - s.r <= q.x + half.x &&
                 s.y + s.r >= q.y - half.y && s.y - s.r <= q.y + half.y && s.z + s.r >= q.z - half.z &&
                 s.z - s.r <= q.z + half.z;
          }
        benchmark::DoNotOptimize(n);
      });
}
BENCHMARK(q_box_20m_vs_brute_force)->UseManualTime()->Unit(benchmark::kMicrosecond);

void q_ray_100m_vs_brute_force(benchmark::State& state) {
  world& w = the_world();
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> pos(-1000, 1000), unit(-1, 1);
  struct ray {
    _vec3<float> o, d;
  };
  std::vector<ray> rays(200);
  for (auto& r : rays) {
    _vec3<float> d{unit(rng), unit(rng), unit(rng)};
    const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    r = {{pos(rng), pos(rng), pos(rng)}, {d.x / l, d.y / l, d.z / l}};
  }
  bench::compare_items(
      state, int64_t(rays.size()),
      [&] {
        counter c;
        for (const ray& r : rays) w.db->q_ray(uspatial::ray_cb(&c, &counter::on_entity), 0, 1, r.o, r.d, 100);
        benchmark::DoNotOptimize(c.n);
      },
      [&] {
        uint64_t n = 0;
        for (const ray& r : rays)
          for (size_t i = 0; i < w.spheres.size(); ++i) n += (w.masks[i] & 1) == 1 && ray_hits(w.spheres[i], r.o, r.d, 100);
        benchmark::DoNotOptimize(n);
      });
}
BENCHMARK(q_ray_100m_vs_brute_force)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A 90 degree view from `eye` along +x, +z or a diagonal, 1 to 500 m deep.
frustum view(const _vec3<float>& eye, int kind) {
  const float n = 1.f, f = 500.f, k = f / (f - n);
  // Camera axes as matrix columns (right, up, forward); row vectors.
  _vec3<float> fw = kind == 0 ? _vec3<float>{0, 0, 1} : kind == 1 ? _vec3<float>{1, 0, 0} : _vec3<float>{0.7071f, 0, 0.7071f};
  const _vec3<float> up{0, 1, 0};
  const _vec3<float> rt{up.y * fw.z - up.z * fw.y, up.z * fw.x - up.x * fw.z, up.x * fw.y - up.y * fw.x};
  auto dot = [](const _vec3<float>& a, const _vec3<float>& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  _matrix<float> m{};
  m.row[0] = {rt.x, up.x, fw.x * k, fw.x};
  m.row[1] = {rt.y, up.y, fw.y * k, fw.y};
  m.row[2] = {rt.z, up.z, fw.z * k, fw.z};
  m.row[3] = {-dot(eye, rt), -dot(eye, up), -dot(eye, fw) * k - n * k, -dot(eye, fw)};
  frustum fr;
  fr.do_construct_from_matrix44(m, 0x3F);
  fr._finalize();
  return fr;
}

void q_frustum_filtered_90deg_vs_brute_force(benchmark::State& state) {
  world& w = the_world();
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> pos(-1000, 1000);
  std::vector<frustum> views;
  for (int i = 0; i < 20; ++i) views.push_back(view({pos(rng), pos(rng), pos(rng)}, i % 3));
  bench::compare_items(
      state, int64_t(views.size()),
      [&] {
        counter c;
        for (const frustum& f : views)
          w.db->q_frustum(uspatial::frustum_cb(&c, &counter::on_batch), uspatial::qf_filter, 1, &f, nullptr, 0, 0);
        benchmark::DoNotOptimize(c.n);
      },
      [&] {
        uint64_t n = 0;
        for (const frustum& f : views)
          for (size_t i = 0; i < w.spheres.size(); ++i) n += (w.masks[i] & 1) && f.test_overlap_sphere(w.spheres[i]);
        benchmark::DoNotOptimize(n);
      });
}
BENCHMARK(q_frustum_filtered_90deg_vs_brute_force)->UseManualTime()->Unit(benchmark::kMicrosecond);

// 1,000 entities leave their loose cells and are re-inserted by one commit; the alternative moves the same entities
// between the cell lists of a hashed 16 m grid.
void commit_1000_moves_vs_hashed_grid(benchmark::State& state) {
  world& w = the_world();
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> pos(-1000, 1000);
  auto cell_key = [](const _sphere& s) {
    auto q = [](float v) { return uint64_t(int64_t(std::floor(v / 16.f)) & 0x1FFFFF); };
    return q(s.x) | q(s.y) << 21 | q(s.z) << 42;
  };
  std::unordered_map<uint64_t, std::vector<size_t>> grid;
  for (size_t i = 0; i < w.spheres.size(); ++i) grid[cell_key(w.spheres[i])].push_back(i);
  std::vector<size_t> movers(1000);
  for (size_t& m : movers) m = rng() % w.entities.size();
  std::vector<_sphere> targets(movers.size());
  bench::compare_items(
      state, int64_t(movers.size()),
      [&] {
        for (size_t k = 0; k < movers.size(); ++k) {
          const _sphere s = w.entities[movers[k]]->sphere;
          targets[k] = {pos(rng), pos(rng), pos(rng), s.r};
          w.entities[movers[k]]->set_sphere(targets[k]);
          w.entities[movers[k]]->spatial_move(0);
        }
        w.db->commit();
      },
      [&] {
        for (size_t k = 0; k < movers.size(); ++k) {
          const size_t i = movers[k];
          auto& from = grid[cell_key(w.spheres[i])];
          for (size_t j = 0; j < from.size(); ++j)
            if (from[j] == i) {
              from[j] = from.back();
              from.pop_back();
              break;
            }
          w.spheres[i] = targets[k];
          grid[cell_key(w.spheres[i])].push_back(i);
        }
      });
}
BENCHMARK(commit_1000_moves_vs_hashed_grid)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
