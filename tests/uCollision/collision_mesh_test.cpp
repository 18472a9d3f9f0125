#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "uCollision/mesh/collectors.h"
#include "uCollision/mesh/mesh_query.h"
#include "uCollision/mesh/trimodel.h"
#include "uCollision/mesh_fixture.h"
#include "uCore/log/log.h"
#include "uCore/memory/u_memory.h"
#include "uCore/threading/threading.h"

namespace {

_aabb3 box_of(float x0, float y0, float z0, float x1, float y1, float z1) {
  _aabb3 b{};
  b.min = {x0, y0, z0, 0};
  b.max = {x1, y1, z1, 0};
  return b;
}

// ---- collector_normal ----

TEST(CollisionMeshCollector, AddFacePacksDataWordAndAppendsThreeVertices) {
  collector_normal* c = collector_create();
  ASSERT_NE(c, nullptr);
  float p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0}, p2[3] = {0, 1, 0};
  ASSERT_TRUE(c->add_face(p0, p1, p2, 0x4001, 3));
  ASSERT_TRUE(c->add_face(p0, p1, p2, 2, 0xFFFF));
  ASSERT_TRUE(c->add_face_d(p0, p1, p2, 0xDEADBEEF));
  ASSERT_EQ(c->get_ts(), 3);
  EXPECT_EQ(c->get_vs(), 9);  // no welding
  EXPECT_EQ(c->gett()[0].data, 0xC001u);
  EXPECT_EQ(c->gett()[1].data, 2u | (0xFFFFu << 14));
  EXPECT_EQ(c->gett()[2].data, 0xDEADBEEFu);
  EXPECT_EQ(c->gett()[1].i0, 3u);
  EXPECT_EQ(c->gett()[1].i2, 5u);
  collector_destroy(&c);
  EXPECT_EQ(c, nullptr);
  collector_destroy(&c);  // a null slot is nothing
}

TEST(CollisionMeshCollector, VpackWeldsOnlyStrictlyInsideEps) {
  struct {
    float dx, dy, dz, eps;
    bool same;
  } cases[] = {
      {0.0005f, 0, 0, 0.001f, true},   {0, 0.0005f, 0.0005f, 0.001f, true}, {0.001f, 0, 0, 0.001f, false},
      {0, 0.001f, 0, 0.001f, false},   {0, 0, -0.001f, 0.001f, false},      {0.0009f, -0.0009f, 0.0009f, 0.001f, true},
      {0.5f, 0, 0, 1.0f, true},        {0, 0, 0, 0.0f, false},
  };
  for (const auto& k : cases) {
    collector_normal c;
    const float a[3] = {0, 0, 0};
    const float b[3] = {k.dx, k.dy, k.dz};
    const uint32_t ia = c.vpack(a, k.eps);
    const uint32_t ib = c.vpack(b, k.eps);
    EXPECT_EQ(ia == ib, k.same) << k.dx << " " << k.dy << " " << k.dz << " eps " << k.eps;
  }
}

TEST(CollisionMeshCollector, PackedAddsShareCorners) {
  collector_normal c;
  float a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, d[3] = {0, 1, 0}, e[3] = {1.0002f, 1, 0};
  float b2[3] = {1.0004f, 0, 0};
  ASSERT_TRUE(c.add_face_packed(a, b, d, 1, 2, 0.001f));
  ASSERT_TRUE(c.add_face_packed(b2, e, d, 1, 2, 0.001f));
  EXPECT_EQ(c.get_vs(), 4);
  ASSERT_EQ(c.get_ts(), 2);
  EXPECT_EQ(c.gett()[1].i0, 1u);
  EXPECT_EQ(c.gett()[1].i1, 3u);
  EXPECT_EQ(c.gett()[1].i2, 2u);
}

TEST(CollisionMeshCollector, RemoveDuplicateKeepsOtherDataWords) {
  collector_normal c;
  const uint32_t w = 7, w2 = 8;
  for (const uspatial::triangle& t : {uspatial::triangle{2, 3, 1, w}, uspatial::triangle{1, 2, 3, w},
                                      uspatial::triangle{3, 2, 1, w}, uspatial::triangle{1, 2, 3, w2}})
    ASSERT_TRUE(c.ts.push_back(t));
  c.remove_duplicate_t();
  ASSERT_EQ(c.get_ts(), 2);
  EXPECT_EQ(c.gett()[0].i0, 2u);
  EXPECT_EQ(c.gett()[0].data, w);
  EXPECT_EQ(c.gett()[1].data, w2);
}

std::vector<uint32_t> naive_adjacency(const collector_normal& c, size_t n) {
  std::vector<uint32_t> out(n, 0xFFFFFFFFu);
  const size_t faces = c.ts.size();
  for (size_t i = 0; i < faces; ++i) {
    const uint32_t a[3] = {c.ts[i].i0, c.ts[i].i1, c.ts[i].i2};
    for (size_t j = 0; j < faces; ++j) {
      if (j == i) continue;
      const uint32_t b[3] = {c.ts[j].i0, c.ts[j].i1, c.ts[j].i2};
      for (int e = 0; e < 3; ++e)
        for (int f = 0; f < 3; ++f) {
          const uint32_t p = a[e], q = a[(e + 1) % 3], r = b[f], s = b[(f + 1) % 3];
          if (((p == r && q == s) || (p == s && q == r)) && i * 3 + e < n) out[i * 3 + e] = uint32_t(j);
        }
    }
  }
  return out;
}

TEST(CollisionMeshCollector, AdjacencyOfTwoFaces) {
  collector_normal c;
  ASSERT_TRUE(c.ts.push_back({0, 1, 2, 0}));
  ASSERT_TRUE(c.ts.push_back({2, 1, 3, 0}));
  uint32_t out[6];
  c.calculate_adjacency(out, 6);
  const uint32_t none = 0xFFFFFFFFu;
  const uint32_t expected[6] = {none, 1, none, 0, none, none};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(CollisionMeshCollector, AdjacencyMatchesPairwiseScanAndStaysInsideN) {
  std::mt19937 rng(11);
  collector_normal c;
  std::uniform_int_distribution<uint32_t> vert(0, 40);
  for (int i = 0; i < 400; ++i) ASSERT_TRUE(c.ts.push_back({vert(rng), vert(rng), vert(rng), 0}));
  for (size_t n : {size_t{1200}, size_t{500}, size_t{0}}) {
    std::vector<uint32_t> out(1200 + 1, 0x12345678u);
    c.calculate_adjacency(out.data(), n);
    const std::vector<uint32_t> expected = naive_adjacency(c, n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], expected[i]) << "entry " << i << " n " << n;
    for (size_t i = n; i < out.size(); ++i) ASSERT_EQ(out[i], 0x12345678u) << "written past n at " << i;
  }
}

TEST(CollisionMeshCollector, OverflowFailsTheAddAndTheBuild) {
  collector_normal c;
  float p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0}, p2[3] = {0, 1, 0};
  for (int i = 0; i < 21845; ++i) ASSERT_TRUE(c.add_face(p0, p1, p2, 0, 0));
  EXPECT_EQ(c.get_vs(), 65535);
  EXPECT_NE(c.gett(), nullptr);
  EXPECT_FALSE(c.add_face(p0, p1, p2, 0, 0));
  EXPECT_EQ(c.get_vs(), 65535);
  EXPECT_EQ(c.get_ts(), 21845);
  EXPECT_TRUE(c.has_overflowed());
  EXPECT_EQ(c.gett(), nullptr);

  MODEL* m = trimodel_create();
  EXPECT_EQ(m->build(&c.getv()->x, c.get_vs(), c.gett(), c.get_ts(), nullptr, nullptr), -1);
  EXPECT_FALSE(m->built());
  trimodel_destroy(&m);

  c.clear();
  EXPECT_FALSE(c.has_overflowed());
  EXPECT_EQ(c.get_vs(), 0);
}

TEST(CollisionMeshCollector, FaceOverflowOfPackedAddsRollsBackCorners) {
  collector_normal c;
  float p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0}, p2[3] = {0, 1, 0}, q[3] = {5, 5, 5};
  for (int i = 0; i < 65535; ++i) ASSERT_TRUE(c.add_face_packed(p0, p1, p2, 0, 0, 0.001f));
  EXPECT_EQ(c.get_vs(), 3);
  EXPECT_FALSE(c.add_face_packed(q, p1, p2, 0, 0, 0.001f));
  EXPECT_EQ(c.get_vs(), 3);
  EXPECT_EQ(c.get_ts(), 65535);
}

// ---- packed collectors ----

TEST(CollisionMeshPackedCollector, SpillsNewVerticesUpwardOnly) {
  collector_p* c = collector_p_create(box_of(0, 0, 0, 32, 16, 32), 64, 16);
  ASSERT_NE(c, nullptr);
  EXPECT_FLOAT_EQ(c->eps[0], 0.001f);
  const float low[3] = {0.9995f, 5.5f, 5.5f}, high[3] = {1.0003f, 5.5f, 5.5f};
  const uint32_t a = c->vpack(low, 0.001f);
  EXPECT_EQ(c->vpack(high, 0.001f), a);  // listed in cells 0 and 1 on x
  collector_p_destroy(&c);
  EXPECT_EQ(c, nullptr);

  c = collector_p_create(box_of(0, 0, 0, 32, 16, 32), 64, 16);
  const uint32_t b = c->vpack(high, 0.001f);
  EXPECT_NE(c->vpack(low, 0.001f), b);  // listed in cell 1 only
  EXPECT_EQ(c->verts.size(), 2u);
  collector_p_destroy(&c);
}

TEST(CollisionMeshPackedCollector, CellsOfPoints) {
  collector_p* c = collector_p_create(box_of(0, 0, 0, 32, 16, 32), 0, 0);
  ASSERT_NE(c, nullptr);
  auto cell = [](uint32_t x, uint32_t y, uint32_t z) { return (x * 17 + y) * 33 + z; };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct {
    float p[3];
    uint32_t expected;
  } cases[] = {
      {{0, 0, 0}, cell(0, 0, 0)},        {{31.99f, 15.99f, 31.99f}, cell(31, 15, 31)},
      {{32, 16, 32}, cell(32, 16, 32)},  {{-0.01f, 3.5f, 40}, cell(32, 3, 32)},
      {{1e30f, -1e30f, 2}, cell(32, 16, 2)}, {{nan, 1, 1}, cell(32, 1, 1)},
  };
  for (const auto& k : cases) EXPECT_EQ(c->cell_of(k.p), k.expected) << k.p[0] << " " << k.p[1] << " " << k.p[2];
  collector_p_destroy(&c);
}

TEST(CollisionMeshPackedCollector, FoundVertexMovesForwardInItsCell) {
  collector_p* c = collector_p_create(box_of(0, 0, 0, 32, 16, 32), 0, 0);
  const float a[3] = {0.2f, 0.2f, 0.2f}, b[3] = {0.4f, 0.4f, 0.4f};
  const uint32_t ia = c->vpack(a, 0.001f), ib = c->vpack(b, 0.001f);
  const uspatial::detail::cell_list* list = c->cells.find(c->cell_of(a));
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], ia);
  EXPECT_EQ(c->vpack(b, 0.001f), ib);
  EXPECT_EQ((*list)[0], ib);
  EXPECT_EQ((*list)[1], ia);
  collector_p_destroy(&c);
}

// Lattice points 0.5 apart, each given several times with jitter far below eps: every welding collector must find
// one vertex per lattice point, like the plain scan.
template <class collector>
void expect_welds_like_scan(collector* c) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> cell(0, 30);
  std::uniform_real_distribution<float> jitter(-0.0002f, 0.0002f);
  collector_normal scan;
  std::vector<uint32_t> ours, theirs;
  for (int i = 0; i < 3000; ++i) {
    const float p[3] = {cell(rng) * 0.5f + 0.25f + jitter(rng), 3.25f + jitter(rng),
                        cell(rng) * 0.5f + 0.25f + jitter(rng)};
    ours.push_back(c->vpack(p, 0.001f));
    theirs.push_back(scan.vpack(p, 0.001f));
  }
  ASSERT_EQ(c->verts.size(), size_t(scan.get_vs()));
  for (size_t i = 0; i < ours.size(); ++i)
    for (size_t j = i + 1; j < std::min(ours.size(), i + 50); ++j)
      ASSERT_EQ(ours[i] == ours[j], theirs[i] == theirs[j]) << i << " " << j;
}

TEST(CollisionMeshPackedCollector, WeldsLikeTheScan) {
  collector_p* c = collector_p_create(box_of(0, 0, 0, 16, 8, 16), 3000, 0);
  expect_welds_like_scan(c);
  collector_p_destroy(&c);
}

TEST(CollisionMeshPackedCollector, LargeGridKeepsOnlyCellsInUse) {
  collector_p_large* c = collector_p_create_large(box_of(0, 0, 0, 5120, 10, 5120), 3000, 0);
  ASSERT_NE(c, nullptr);
  expect_welds_like_scan(c);
  EXPECT_GT(c->cell_lists_in_use(), 0u);
  EXPECT_LE(c->cell_lists_in_use(), 8 * c->verts.size());
  void* slot = c;
  collector_p_destroy_large(&slot);
  EXPECT_EQ(slot, nullptr);
}

// ---- models ----

using mesh_fixture::quad_at_z;

TEST(CollisionMeshModel, BuildCopiesTheMesh) {
  mesh_fixture::mesh m = quad_at_z(5);
  MODEL* model = trimodel_create();
  const int r = model->build(&m.verts[0].x, 4, m.tris.data(), 2, nullptr, nullptr);
  EXPECT_TRUE(r == 0 || r == 2) << r;
  m.verts[0] = {100, 100, 100};  // the caller's arrays are free to go
  m.tris[0].data = 99;
  ASSERT_TRUE(model->built());
  EXPECT_EQ(model->state_now(), 0);
  EXPECT_EQ(model->get_v_count(), 4);
  EXPECT_EQ(model->get_t_count(), 2);
  EXPECT_NE(model->get_verts(), m.verts.data());
  EXPECT_EQ(model->get_verts()[0].x, -1.0f);
  EXPECT_EQ(model->get_tris()[0].data, 10u);
  EXPECT_GE(model->memory_usage(), 40 + 16 * 2 + 12 * 4);
  trimodel_destroy(&model);
  EXPECT_EQ(model, nullptr);
}

TEST(CollisionMeshModel, CallbackChangesTheCopiesOnTheBuildThread) {
  mesh_fixture::mesh m = quad_at_z(5);
  struct seen_rec {
    int verts = 0, tris = 0;
    bool named = false;
  } seen;
  MODEL* model = trimodel_create();
  model->build(&m.verts[0].x, 4, m.tris.data(), 2,
               [](_vec3<float>* v, int nv, uspatial::triangle* t, int nt, void* user) {
                 auto* s = static_cast<seen_rec*>(user);
                 s->verts = nv;
                 s->tris = nt;
                 char name[16] = {};
                 pthread_getname_np(pthread_self(), name, sizeof name);
                 s->named = std::string(name) == std::string("collision-base-construction").substr(0, 15);
                 for (int i = 0; i < nv; ++i) v[i].z = 7;
                 t[1].data = 42;
               },
               &seen);
  ASSERT_TRUE(model->built());
  EXPECT_EQ(seen.verts, 4);
  EXPECT_EQ(seen.tris, 2);
  EXPECT_TRUE(seen.named);
  EXPECT_EQ(model->get_verts()[2].z, 7.0f);
  EXPECT_EQ(model->get_tris()[1].data, 42u);
  EXPECT_EQ(m.verts[2].z, 5.0f);
  trimodel_destroy(&model);
}

// The build is held inside its callback while other threads look at the model: usage reads 0, a query waits and
// then sees the finished tree.
TEST(CollisionMeshModel, QueriesWaitForARunningBuild) {
  mesh_fixture::mesh m = quad_at_z(5);
  MODEL* model = trimodel_create();
  struct hold_rec {
    threading::semaphore entered, release;
    std::atomic<int> order{0};
    int released_at = 0;
  } hold;
  int build_result = -5;
  std::thread builder([&] {
    build_result = model->build(&m.verts[0].x, 4, m.tris.data(), 2,
                                [](_vec3<float>*, int, uspatial::triangle*, int, void* user) {
                                  auto* h = static_cast<hold_rec*>(user);
                                  h->entered.signal();
                                  h->release.wait();
                                  h->released_at = ++h->order;
                                },
                                &hold);
  });
  hold.entered.wait();
  EXPECT_EQ(model->memory_usage(), 0);
  EXPECT_NE(model->state_now(), 0);

  int query_done_at = 0;
  size_t hits = 0;
  std::thread query([&] {
    uspatial::collider c;
    const _vec3<float> o{0.1f, 0.2f, 0}, d{0, 0, 1};
    ray_query(&c, model, &o, &d, 100);
    hits = c.hits.size();
    query_done_at = ++hold.order;
  });
  hold.release.signal();
  query.join();
  builder.join();
  EXPECT_TRUE(build_result == 0 || build_result == 2) << build_result;
  EXPECT_EQ(hold.released_at, 1);
  EXPECT_EQ(query_done_at, 2);
  EXPECT_EQ(hits, 1u);
  EXPECT_GT(model->memory_usage(), 0);
  trimodel_destroy(&model);
}

TEST(CollisionMeshModel, LargeBuildReturnsBeforeTheTreeAndQueriesWait) {
  mesh_fixture::mesh m = mesh_fixture::random_mesh(60000, 5);
  MODEL* model = trimodel_create();
  const int r = model->build(&m.verts[0].x, int(m.verts.size()), m.tris.data(), int(m.tris.size()), nullptr, nullptr);
  EXPECT_TRUE(r == 0 || r == 2) << r;
  m = {};  // gone before the tree is done
  uspatial::collider c;
  c.box_flags = uspatial::box_first_hit;
  const _vec3<float> centre{0, 0, 0}, half{20, 20, 20};
  box_query(&c, model, &centre, &half);
  EXPECT_EQ(c.hits.size(), 1u);
  EXPECT_EQ(model->state_now(), 0);
  trimodel_destroy(&model);
}

// The build thread is held after `build` has returned (in the log line of a refused mesh) while its owner destroys the
// model: the destroy returns only after the build was let go, so the build never writes into a freed model.
TEST(CollisionMeshModel, DestroyWhileBuildingWaits) {
  struct hold_rec {
    threading::semaphore entered, destroying, release;
    std::atomic<int> order{0};
    int released_at = 0;  // written by the build thread before it lets the model go
  };
  static hold_rec* hold = nullptr;  // read by the sink, which takes no user pointer
  hold_rec h;
  hold = &h;
  log_callback sink = [](const char* text) {
    if (!std::strstr(text, "collision mesh: triangle 1 repeats a vertex")) return;
    hold->entered.signal();
    hold->release.wait();
    hold->released_at = ++hold->order;
  };
  log_add_callback(sink);

  mesh_fixture::mesh m = quad_at_z(5);
  m.tris[1].i2 = m.tris[1].i0;
  int build_result = -5, destroyed_at = 0;
  std::thread owner([&] {
    MODEL* model = trimodel_create();
    build_result = model->build(&m.verts[0].x, 4, m.tris.data(), 2, nullptr, nullptr);
    h.destroying.signal();
    trimodel_destroy(&model);
    destroyed_at = ++h.order;
  });
  h.entered.wait();
  h.destroying.wait();
  h.release.signal();
  owner.join();
  log_rem_callback(sink);
  hold = nullptr;

  EXPECT_EQ(build_result, 2);
  EXPECT_EQ(h.released_at, 1);
  EXPECT_EQ(destroyed_at, 2);

  // Destroying during the tree's construction, repeatedly, leaves the heap sound.
  mesh_fixture::mesh big = mesh_fixture::random_mesh(20000, 6);
  for (int i = 0; i < 3; ++i) {
    MODEL* model = trimodel_create();
    model->build(&big.verts[0].x, int(big.verts.size()), big.tris.data(), int(big.tris.size()), nullptr, nullptr);
    trimodel_destroy(&model);
  }
  EXPECT_EQ(memory()->pool_validate(memory()->main_pool()), 0);
}

TEST(CollisionMeshModel, RebuildReplacesTheMesh) {
  mesh_fixture::mesh a = quad_at_z(5), b = mesh_fixture::random_mesh(30, 2);
  MODEL* model = trimodel_create();
  model->build(&a.verts[0].x, 4, a.tris.data(), 2, nullptr, nullptr);
  model->build(&b.verts[0].x, int(b.verts.size()), b.tris.data(), int(b.tris.size()), nullptr, nullptr);
  ASSERT_TRUE(model->built());
  EXPECT_EQ(model->get_t_count(), 30);
  trimodel_destroy(&model);
}

TEST(CollisionMeshModel, BadMeshesFailCleanlyAndAnswerNoHits) {
  struct bad_case {
    const char* name;
    void (*spoil)(mesh_fixture::mesh&);
    int build_result;  // 0 or 2, and an empty model once the build is over
  } cases[] = {
      {"no triangles", [](mesh_fixture::mesh& m) { m.tris.clear(); }, 0},
      {"one triangle", [](mesh_fixture::mesh& m) { m.tris.resize(1); }, 0},
      {"index at the vertex count", [](mesh_fixture::mesh& m) { m.tris[1].i2 = uint32_t(m.verts.size()); }, 0},
      {"huge index", [](mesh_fixture::mesh& m) { m.tris[0].i0 = 0xFFFFFFFFu; }, 0},
      {"repeated index", [](mesh_fixture::mesh& m) { m.tris[1].i1 = m.tris[1].i0; }, 0},
      {"NaN coordinate", [](mesh_fixture::mesh& m) { m.verts[2].y = std::numeric_limits<float>::quiet_NaN(); }, 0},
      {"infinite coordinate", [](mesh_fixture::mesh& m) { m.verts[3].z = -std::numeric_limits<float>::infinity(); },
       0},
      {"no vertices", [](mesh_fixture::mesh& m) { m.verts.clear(); }, 0},
  };
  for (const bad_case& k : cases) {
    mesh_fixture::mesh m = quad_at_z(5);
    k.spoil(m);
    MODEL* model = trimodel_create();
    const int r = model->build(m.verts.empty() ? nullptr : &m.verts[0].x, int(m.verts.size()),
                               m.tris.empty() ? nullptr : m.tris.data(), int(m.tris.size()), nullptr, nullptr);
    EXPECT_TRUE(r == k.build_result || r == 2) << k.name << " " << r;
    EXPECT_FALSE(model->built()) << k.name;
    EXPECT_EQ(model->get_t_count(), 0) << k.name;
    EXPECT_EQ(model->get_tris(), nullptr) << k.name;

    uspatial::collider c;
    for (uint32_t flags = 0; flags < 8; ++flags) {
      c.ray_flags = flags;
      const _vec3<float> o{0.1f, 0.2f, 0}, d{0, 0, 1};
      ray_query(&c, model, &o, &d, 100);
      EXPECT_TRUE(c.hits.empty()) << k.name;
    }
    const _vec3<float> centre{0, 0, 5}, half{2, 2, 2};
    box_query(&c, model, &centre, &half);
    EXPECT_TRUE(c.hits.empty()) << k.name;
    trimodel_destroy(&model);
  }
}

TEST(CollisionMeshModel, RefusedArgumentsAndUnbuiltModels) {
  MODEL* model = trimodel_create();
  uspatial::triangle t[2] = {};
  float v[9] = {};
  EXPECT_EQ(model->build(v, -1, t, 2, nullptr, nullptr), -1);
  EXPECT_EQ(model->build(v, 3, t, -2, nullptr, nullptr), -1);
  EXPECT_EQ(model->build(v, 3, nullptr, 2, nullptr, nullptr), -1);
  EXPECT_EQ(model->state_now(), 1);  // never built
  uspatial::collider c;
  c.hits.push_back(mesh_hit{});
  const _vec3<float> o{0, 0, 0}, d{0, 0, 1};
  ray_query(&c, model, &o, &d, 100);
  EXPECT_TRUE(c.hits.empty());
  ray_query(&c, nullptr, &o, &d, 100);
  EXPECT_TRUE(c.hits.empty());
  trimodel_destroy(&model);
}

}  // namespace
