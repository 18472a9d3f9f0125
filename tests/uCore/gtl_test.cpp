#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <map>
#include <thread>
#include <vector>

#include "uCore/gtl/fast_delegate.h"
#include "uCore/gtl/intrusive_model.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/gtl/u_link.h"

namespace {

std::atomic<int> g_destroyed{0};

struct counted : gtl::intrusive_base {
  int value = 0;
  explicit counted(int v = 0) : value(v) {}
  ~counted() { g_destroyed.fetch_add(1, std::memory_order_relaxed); }
};

struct shape : gtl::intrusive_base {
  virtual ~shape() = default;
  virtual int sides() const = 0;
};
struct square : shape {
  ~square() override { g_destroyed.fetch_add(10, std::memory_order_relaxed); }
  int sides() const override { return 4; }
};

class shared_objects : public ::testing::Test {
 protected:
  void SetUp() override {
    g_destroyed = 0;
    parts_before = gtl::shared_part_count();
  }
  void TearDown() override { EXPECT_EQ(gtl::shared_part_count(), parts_before) << "shared parts leaked"; }
  uint32_t parts_before = 0;
};

TEST_F(shared_objects, strong_references_count_and_the_last_one_destroys) {
  gtl::intrusive_ptr<counted> a(new counted(3));
  EXPECT_EQ(a->ref_count(), 1);
  {
    gtl::intrusive_ptr<counted> b = a;
    gtl::intrusive_ptr<counted> c = std::move(b);
    EXPECT_EQ(a->ref_count(), 2);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(c, a);
  }
  EXPECT_EQ(a->ref_count(), 1);
  a.reset();
  EXPECT_EQ(g_destroyed, 1);

  gtl::intrusive_ptr<shape> s(new square);  // polymorphic: through the virtual destructor
  gtl::intrusive_ptr<shape> t = gtl::intrusive_ptr<square>(new square);
  EXPECT_EQ(s->sides(), 4);
  s = t;
  EXPECT_EQ(g_destroyed, 11);
  t = nullptr;
  s = nullptr;
  EXPECT_EQ(g_destroyed, 21);
}

TEST_F(shared_objects, an_object_never_weakly_referenced_has_no_shared_part) {
  gtl::intrusive_ptr<counted> a(new counted);
  std::vector<gtl::intrusive_ptr<counted>> copies(10, a);
  EXPECT_FALSE(a->has_shared_part());
  EXPECT_EQ(gtl::shared_part_count(), parts_before);
  gtl::weak_ptr<counted> w(a);
  EXPECT_TRUE(a->has_shared_part());
  EXPECT_EQ(gtl::shared_part_count(), parts_before + 1);
}

TEST_F(shared_objects, weak_reference_gives_null_after_death_and_its_part_goes_with_the_last_one) {
  gtl::intrusive_ptr<counted> a(new counted(5));
  gtl::weak_ptr<counted> w(a);
  gtl::weak_ptr<counted> w2 = w;
  EXPECT_EQ(w.get(), a.get());
  EXPECT_EQ(w.lock()->value, 5);
  EXPECT_EQ(w.shared_part()->count.load(), 3);  // two weak references and the living object

  a.reset();
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(w.get(), nullptr);
  EXPECT_EQ(w.lock(), nullptr);
  EXPECT_TRUE(w2.expired());
  gtl::weak_ptr<counted> w3 = w2;  // a copy taken after death is null too
  EXPECT_EQ(w3.get(), nullptr);
  EXPECT_EQ(gtl::shared_part_count(), parts_before + 1);

  w.reset();
  w2.reset();
  EXPECT_EQ(gtl::shared_part_count(), parts_before + 1);
  w3.reset();
  EXPECT_EQ(gtl::shared_part_count(), parts_before);
}

TEST_F(shared_objects, an_object_on_the_stack_detaches_its_part_when_it_ends) {
  gtl::weak_ptr<counted> w;
  {
    counted local(2);
    w = &local;
    EXPECT_EQ(w.get(), &local);
  }
  EXPECT_EQ(w.get(), nullptr);
}

TEST_F(shared_objects, dying_swap_decides_the_destroyer) {
  counted* raw = new counted;
  gtl::intrusive_ptr<counted> p(raw);
  EXPECT_EQ(gtl::thread_safe_inc_dec::dec(raw), 0);
  gtl::thread_safe_inc_dec::inc(raw);  // someone raised it again before the swap
  EXPECT_EQ((gtl::thread_safe_inc_dec::dec_cold<gtl::intrusive_default_functionality>(raw)), 0);
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_EQ(gtl::thread_safe_inc_dec::dec(raw), 0);
  EXPECT_EQ((gtl::thread_safe_inc_dec::dec_cold<gtl::intrusive_default_functionality>(raw)), 1);
  EXPECT_EQ(g_destroyed, 1);
  p.detach();

  using local_ptr =
      gtl::intrusive_ptr<counted, gtl::intrusive_base, gtl::intrusive_default_functionality, gtl::thread_unsafe_inc_dec>;
  local_ptr q(new counted);
  local_ptr r = q;
  counted* held = q.get();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ((gtl::thread_unsafe_inc_dec::dec_cold<gtl::intrusive_default_functionality>(held)), 0);
  q.reset();
  EXPECT_EQ(g_destroyed, 1);
  r.reset();
  EXPECT_EQ(g_destroyed, 2);
}

// Eight threads promote and drop weak references while one of them drops the last strong one, many times over.
TEST_F(shared_objects, promotion_racing_the_last_release_destroys_exactly_once) {
  constexpr int threads = 8;
  constexpr int rounds = 100;
  constexpr int steps = 1000;  // 8 threads x 100,000 promotions in all
  std::barrier sync(threads + 1);
  gtl::weak_ptr<counted> weak;
  gtl::intrusive_ptr<counted> strong;
  std::atomic<int> promoted_after_death{0};
  std::atomic<int> destroyed_seen{0};

  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (int round = 0; round < rounds; ++round) {
        sync.arrive_and_wait();
        gtl::weak_ptr<counted> mine = weak;  // weak copies race on the part's count as well
        gtl::intrusive_ptr<counted> owned;
        if (t == round % threads) owned = std::move(strong);
        for (int i = 0; i < steps; ++i) {
          if (i == steps / 2) owned.reset();
          gtl::intrusive_ptr<counted> p = mine.lock();
          if (p) {
            if (p->value != round) promoted_after_death.fetch_add(1);
          } else if (i < steps / 2 && t == round % threads) {
            promoted_after_death.fetch_add(1);  // the owner still holds it: a promotion must succeed
          }
        }
        sync.arrive_and_wait();
      }
    });

  for (int round = 0; round < rounds; ++round) {
    g_destroyed = 0;
    strong = new counted(round);
    weak = strong;
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    EXPECT_EQ(g_destroyed.load(), 1) << "round " << round;
    EXPECT_EQ(weak.lock(), nullptr);
    destroyed_seen += g_destroyed.load();
    weak.reset();
  }
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(destroyed_seen.load(), rounds);
  EXPECT_EQ(promoted_after_death.load(), 0);
}

// --- render models ---

struct test_model : riduraz::intrusive_base_model {
  ~test_model() override { g_destroyed.fetch_add(1); }
};

std::vector<riduraz::intrusive_base_model*> g_handed_over;
void record_model(riduraz::intrusive_base_model* model) { g_handed_over.push_back(model); }

TEST_F(shared_objects, last_release_of_a_model_hands_it_to_the_renderer_hook) {
  g_handed_over.clear();
  const riduraz::model_destroy_fn previous = riduraz::set_model_destroy(&record_model);
  test_model* raw = new test_model;
  {
    gtl::intrusive_ptr<test_model> a(raw);
    gtl::weak_ptr<test_model> w(a);
    gtl::intrusive_ptr<test_model> b = a;
    a.reset();
    EXPECT_TRUE(g_handed_over.empty());
    b.reset();
    ASSERT_EQ(g_handed_over.size(), 1u);
    EXPECT_EQ(g_handed_over[0], raw);
    EXPECT_EQ(raw->ref_count(), gtl::dying_mark);
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(w.lock(), nullptr);  // a dying model cannot be promoted
  }
  delete raw;  // the renderer's deferred destruction
  EXPECT_EQ(g_destroyed, 1);

  riduraz::set_model_destroy(nullptr);  // the default deletes at once
  gtl::intrusive_ptr<test_model>(new test_model).reset();
  EXPECT_EQ(g_destroyed, 2);
  riduraz::set_model_destroy(previous);
}

// --- entity links ---

struct test_entity : gtl::intrusive_base {
  uint16_t id;
  explicit test_entity(uint16_t i) : id(i) {}
  uint16_t link_id() const { return id; }
};

struct test_link_base : entity_link_hook<test_entity> {};
using test_link = u_link<test_link_base>;

// The registry double: entities by id, counting lookups.
std::map<uint16_t, test_entity*> g_registry;
int g_lookups = 0;
gtl::weak_ptr<test_entity> find_entity(uint16_t id) {
  ++g_lookups;
  auto it = g_registry.find(id);
  return it == g_registry.end() ? gtl::weak_ptr<test_entity>() : gtl::weak_ptr<test_entity>(it->second);
}

class entity_links : public shared_objects {
 protected:
  void SetUp() override {
    shared_objects::SetUp();
    g_registry.clear();
    g_lookups = 0;
    test_link_base::set_find(&find_entity);
  }
  void TearDown() override {
    test_link_base::set_find(nullptr);
    g_registry.clear();
    shared_objects::TearDown();
  }
};

TEST_F(entity_links, link_table) {
  gtl::intrusive_ptr<test_entity> e7(new test_entity(7));
  g_registry[7] = e7.get();
  gtl::intrusive_ptr<test_entity> dead(new test_entity(9));
  gtl::weak_ptr<test_entity> dead_ref(dead);
  dead.reset();

  struct row {
    const char* name;
    test_link link;
    bool empty, valid;
    test_entity* object;
    uint16_t id_after;
    int lookups;
  };
  row rows[] = {
      {"from id 0xFFFF", test_link(uint16_t{0xFFFF}), true, false, nullptr, 0xFFFF, 0},
      {"default", test_link(), true, false, nullptr, 0xFFFF, 0},
      {"from a known id", test_link(uint16_t{7}), false, true, e7.get(), 7, 1},
      {"from an unknown id", test_link(uint16_t{8}), false, true, nullptr, 8, 1},
      {"from the entity", test_link(e7.get()), false, true, e7.get(), 7, 0},
      {"from a weak reference", test_link(gtl::weak_ptr<test_entity>(e7)), false, true, e7.get(), 7, 0},
      {"from a dead reference", test_link(dead_ref), true, false, nullptr, 0xFFFF, 0},
      {"from a null reference", test_link(gtl::weak_ptr<test_entity>()), true, false, nullptr, 0xFFFF, 0},
  };
  for (row& r : rows) {
    SCOPED_TRACE(r.name);
    g_lookups = 0;
    EXPECT_EQ(r.link.empty(), r.empty);
    EXPECT_EQ(r.link.valid_link(), r.valid);
    EXPECT_EQ(r.link.object(), r.object);
    EXPECT_EQ(r.link.object(), r.object);  // a second call asks nobody again
    EXPECT_EQ(r.link.id(), r.id_after);
    EXPECT_EQ(g_lookups, r.lookups);
    EXPECT_EQ(r.link == gtl::weak_ptr<test_entity>(), false);  // nothing equals a null weak reference
    EXPECT_TRUE(r.link != gtl::weak_ptr<test_entity>());
    EXPECT_EQ(r.link == gtl::weak_ptr<test_entity>(e7), r.object == e7.get());
  }
}

TEST_F(entity_links, resolving_takes_the_entity_current_id_and_a_dead_entity_stays_unresolved) {
  gtl::intrusive_ptr<test_entity> e(new test_entity(42));
  g_registry[3] = e.get();  // saved under id 3; the registry now gives it id 42
  test_link link(uint16_t{3});
  EXPECT_EQ(link.object_nolink(), nullptr);
  EXPECT_EQ(g_lookups, 0);
  EXPECT_EQ(link.object(), e.get());
  EXPECT_EQ(link.id(), 42);
  EXPECT_TRUE(link.valid_link());

  test_link copy = link;  // copies the reference, the id and the flag
  EXPECT_EQ(copy.object_nolink(), e.get());
  EXPECT_EQ(copy.id(), 42);

  e->id = 43;
  link.validate_id();
  EXPECT_EQ(link.id(), 43);

  e.reset();
  g_registry.clear();
  EXPECT_EQ(link.object(), nullptr);
  EXPECT_EQ(g_lookups, 1);  // a reference whose entity is gone is not resolved again
  EXPECT_FALSE(link.empty());

  link.clear();
  EXPECT_TRUE(link.empty());
  EXPECT_FALSE(link.valid_link());
  EXPECT_EQ(link.object(), nullptr);
  EXPECT_EQ(g_lookups, 1);
}

TEST_F(entity_links, without_an_installed_lookup_the_link_stays_unresolved) {
  test_link_base::set_find(nullptr);
  gtl::intrusive_ptr<test_entity> e(new test_entity(7));
  g_registry[7] = e.get();
  EXPECT_EQ(test_link_base::link(7, nullptr).shared_part(), nullptr);
  test_link link(uint16_t{7});
  EXPECT_EQ(link.object(), nullptr);
  EXPECT_FALSE(link.valid_link());  // the flag says the lookup found nothing
  EXPECT_EQ(g_lookups, 0);
  link.validate_link();
  EXPECT_TRUE(link.valid_link());
}

// --- delegates ---

struct counter_target {
  int total = 0;
  int add(int x) { return total += x; }
  int twice(int x) { return total += 2 * x; }
  int peek(int x) const { return total + x; }
  virtual int spin(int x) { return x + 100; }
  virtual ~counter_target() = default;
};
struct derived_target : counter_target {
  int spin(int x) override { return x + 200; }
};
int free_negate(int x) { return -x; }
int free_square(int x) { return x * x; }

TEST(delegates, calls_reach_the_bound_object_and_function) {
  derived_target a;
  const counter_target& ca = a;
  using d = fastdelegate::FastDelegate<int(int)>;
  EXPECT_EQ(d(&a, &counter_target::add)(5), 5);
  EXPECT_EQ(fastdelegate::MakeDelegate(&ca, &counter_target::peek)(1), 6);
  EXPECT_EQ(d(static_cast<counter_target*>(&a), &counter_target::spin)(1), 201);  // virtual call
  EXPECT_EQ(fastdelegate::MakeDelegate(&a, &counter_target::spin)(2), 202);  // derived object, base member
  EXPECT_EQ(fastdelegate::MakeDelegate(&a, &counter_target::peek)(0), 5);     // const member, non-const object
  EXPECT_EQ(d(&free_negate)(3), -3);
  d none;
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(static_cast<bool>(none));
}

TEST(delegates, equal_only_for_the_same_object_and_function) {
  counter_target a, b;
  using d = fastdelegate::FastDelegate<int(int)>;
  struct row {
    const char* name;
    d left, right;
    bool equal;
  };
  const row rows[] = {
      {"same object and member", d(&a, &counter_target::add), d(&a, &counter_target::add), true},
      {"two objects, one member", d(&a, &counter_target::add), d(&b, &counter_target::add), false},
      {"one object, two members", d(&a, &counter_target::add), d(&a, &counter_target::twice), false},
      {"virtual member, same object", d(&a, &counter_target::spin), d(&a, &counter_target::spin), true},
      {"virtual member, two objects", d(&a, &counter_target::spin), d(&b, &counter_target::spin), false},
      {"same free function", d(&free_negate), d(&free_negate), true},
      {"two free functions", d(&free_negate), d(&free_square), false},
      {"free function and member", d(&free_negate), d(&a, &counter_target::add), false},
      {"two null delegates", d(), d(), true},
      {"null and bound", d(), d(&a, &counter_target::add), false},
  };
  for (const row& r : rows) {
    EXPECT_EQ(r.left == r.right, r.equal) << r.name;
    EXPECT_EQ(r.left != r.right, !r.equal) << r.name;
  }
}

}  // namespace
