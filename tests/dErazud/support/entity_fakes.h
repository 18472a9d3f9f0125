// Stand-in models, skeletons and entities for the entity tests: a model with a settable sphere and box, a skeleton
// that records what the entity asks of it, a plain concrete entity class, a collision form with a settable box and a
// renderer that answers a render sector per point.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "dErazud/object/icform.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_t.h"
#include "../null_doubles.h"
#include "rIduraz/interface/render_server.h"
#include "uSkeleton/interface/skeleton.h"

namespace test_fakes {

// Writes the entity's still-time counter (props bits 49-54; 50 and above count as asleep). No thread waits.
inline void set_still_counter(uobject& e, uint64_t value) {
  e.props &= ~uobject::props_sleep_mask;
  e.props |= value << uobject::props_sleep_shift;
}

// A skeleton with a definition (name tables and index blocks) and a transform per attach index.
class defined_skeleton final : public uskeleton::skeleton {
 public:
  defined_skeleton() { value_.skeleton = &definition; }
  void commit_renderstate() override {}
  const uskeleton::model_value* value() const override { return &value_; }
  void attp_transform(uint16_t index, matrix_43T& out, int) const override {
    out = index < attp.size() ? attp[index] : m43f_identity;
  }

  uskeleton::skeleton_value definition;
  std::vector<matrix_43T> attp;

 private:
  uskeleton::model_value value_;
};

// A skeleton whose answers the test sets and which counts the calls it receives.
class skeleton final : public uskeleton::skeleton {
 public:
  void commit_renderstate() override {}
  bool need_update(int& keep) const override {
    keep = keep_answer;
    return need_update_answer;
  }
  void reset_last_update_time() override { ++resets; }
  void on_scheduler_reg() override { ++scheduler_regs; }
  void mt_update() override { mt_updates.fetch_add(1, std::memory_order_relaxed); }
  void serial_update(const char* reason) override { serial_reasons.push_back(reason); }
  bool attp_visible(uint16_t index) const override { return index != hidden_attp; }
  void attp_transform(uint16_t index, matrix_43T& out, int) const override {
    out = index < attp.size() ? attp[index] : m43f_identity;
  }

  uskeleton::facial_control* is_fx() const override { return fx; }

  uskeleton::facial_control* fx = nullptr;  // the facial control answered, none by default
  bool need_update_answer = false;
  int keep_answer = 0;
  uint16_t hidden_attp = 0xFFFF;
  std::vector<matrix_43T> attp;  // transform of each index; identity past the end
  int resets = 0;
  int scheduler_regs = 0;
  std::atomic<int> mt_updates{0};
  std::vector<std::string> serial_reasons;
};

// A model whose sphere and box the test sets; it answers `skel` as its skeleton when given one.
class model final : public riduraz::model {
 public:
  str_shared name() const override { return str_shared("test_model"); }
  uskeleton::skeleton* control() const override { return skel; }
  _sphere bounding_sphere() const override { return sphere; }
  void bounding_box(_vec3<float>& a, _vec3<float>& b) const override {
    a = box_a;
    b = box_b;
  }
  void update_visy(const _matrix<float>* matrix) override {
    visy_updates.fetch_add(1, std::memory_order_relaxed);
    last_matrix.store(matrix, std::memory_order_relaxed);
  }

  _sphere sphere{0.f, 0.f, 0.f, 1.f};
  _vec3<float> box_a{-1.f, -1.f, -1.f};
  _vec3<float> box_b{1.f, 1.f, 1.f};
  uskeleton::skeleton* skel = nullptr;
  std::atomic<int> visy_updates{0};
  std::atomic<const _matrix<float>*> last_matrix{nullptr};  // the matrix of the latest update (shared models)
};

// A collision form whose bounds the test sets.
class cform final : public icform {
 public:
  void destroy(unsigned) override {}
  int _ray_query() override { return 0; }
  int _overlap_query() override { return 0; }
  int _sweep_query() override { return 0; }
  bool valid() const override { return true; }
  void setup_as_dynamic(bool) override {}
  _aabb3 compute_bounds() const override { return bounds; }
  bool is_not_empty() const override { return true; }
  void save_active(u_archive&) const override {}
  uint32_t type() const override { return 0; }

  _aabb3 bounds{{-1.f, -1.f, -1.f, 0.f}, {1.f, 1.f, 1.f, 0.f}};
};

// A renderer that answers a render sector per point: the sector of the first region whose x range holds the point,
// 0xFFFF outside every region. Counts the lookups (any thread).
class sector_render final : public null_renderer {
 public:
  struct region {
    float min_x, max_x;
    uint16_t sector;
  };

  uint16_t get_sector_at_position(const _vector& point) override {
    lookups.fetch_add(1, std::memory_order_relaxed);
    for (const region& r : regions)
      if (point.x >= r.min_x && point.x < r.max_x) return r.sector;
    return 0xFFFF;
  }

  std::vector<region> regions;
  std::atomic<int> lookups{0};
};

// A concrete entity class with nothing of its own.
class plain_entity : public uobject {};

using entity_ref = gtl::intrusive_ptr<uobject>;

inline entity_ref make_entity() { return entity_ref(new uobject_t<plain_entity, 1, 0u>()); }

}  // namespace test_fakes
