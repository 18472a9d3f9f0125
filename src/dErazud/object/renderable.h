// The renderable part of an entity and its render state: what the renderer draws for the entity.
//
// An entity that can be drawn answers `uobject::dcast_renderable()` with its `renderable`. The renderable carries an
// optional render callback (called by the scheduler's pass for entities the renderer saw) and the render state, which
// exists from the first render commit on. The render state is written only by the scheduler's render committer (in
// commit chunks on the worker pool, one chunk per record) and read by the renderer after `commit_sync()`; it holds one
// transform record per matrix of the entity's render commit: the current transform and the one before it, for motion
// vectors, with the model drawn with it.
#pragma once

#include <cstdint>

#include "uCore/containers/u_hvector.h"
#include "uCore/core/half_float.h"
#include "uCore/core/math_types.h"
#include "uCore/gtl/fast_delegate.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/math/xform.h"

class uobject;
namespace riduraz {
class model;
}

// One transform record: the current transform, then the previous one. 16-byte aligned, so that its address divided by
// 16 names it in the renderer's dead-transform feedback.
struct alignas(16) rmatrix {
  matrix_43T current;
  matrix_43T previous;
};

template <class record_t, unsigned inline_records>
class renderstate {
 public:
  enum flags_e : uint8_t {
    rs_reset = 1,  // the next commit writes both transforms of every record (no motion history)
  };

  u_hvector<record_t, inline_records> xforms;                              // one per matrix of the commit
  u_hvector<gtl::intrusive_ptr<riduraz::model>, inline_records> models;  // one per record
  gtl::weak_ptr<uobject> link;
  uint8_t flags = 0;

  // Makes the state hold exactly this transform (no motion history) and this model. Every record after the first is
  // reported dead, and so is the first when the list moves back from a heap block to the inline slot. False (state
  // unchanged) when no room could be had.
  template <class matrix_t>
  bool set(const matrix_t& matrix, riduraz::model* model);
};

using entity_renderstate = renderstate<rmatrix, 1u>;

// Reports one dead transform record to the renderer (dead_xform_feedback.h; defined in renderable.cpp).
void report_dead_xform(const void* record);

template <class record_t, unsigned inline_records>
template <class matrix_t>
bool renderstate<record_t, inline_records>::set(const matrix_t& matrix, riduraz::model* model) {
  const size_t old = xforms.size();
  const uintptr_t before = reinterpret_cast<uintptr_t>(xforms.data());
  for (size_t i = 1; i < old; ++i) report_dead_xform(&xforms[i]);
  if (!xforms.resize(1) || !models.resize(1)) {
    xforms.resize(old < 1 ? old : 1);
    models.resize(xforms.size());
    return false;
  }
  if (old != 0 && reinterpret_cast<uintptr_t>(xforms.data()) != before)
    report_dead_xform(reinterpret_cast<const void*>(before));
  const matrix_43T rows = xform::to_43T(matrix);
  xforms[0].current = rows;
  xforms[0].previous = rows;
  models[0] = model;
  return true;
}

// The deleter of render states (what `renderable::do_destroy_renderstate` uses): drops the owner link and the models,
// reports every transform record dead and frees the state.
template <bool, bool, class state_t>
struct u_special_free;

template <>
struct u_special_free<false, false, entity_renderstate> {
  void operator()(entity_renderstate* state) const;
};

class renderable {
 public:
  renderable() = default;
  virtual ~renderable();
  renderable(const renderable&) = delete;
  renderable& operator=(const renderable&) = delete;

  // Makes the render state (nothing when it exists) or destroys it. Called under the entity's owner-thread lock or by
  // the committer's chunk that owns the entity's record.
  void do_create_renderstate() const;
  void do_destroy_renderstate() const;

  // The entity that owns this renderable (the light server reaches it through here); null for other renderables.
  virtual uobject* dcast_uobject() { return nullptr; }

  // Called by the scheduler's pass when the renderer saw the entity in the last frame; may be empty.
  fastdelegate::FastDelegate<void()> render_callback;
  // Null until the first render commit.
  mutable entity_renderstate* render_state = nullptr;

  // Render flag bits set from spawn data.
  enum render_flags_e : uint16_t {
    rf_always = 0x02,    // always set by spawn data
    rf_alt_fade = 0x04,  // the alternative fade factor
  };

  // Written by the entity's own update and spawn data (under the entity lock), read by the render committer.
  half4 aux_value{};          // auxiliary render value, four half floats
  uint16_t distance_fade = 0;  // distance-fade value, a half float
  uint8_t moved = 0;           // set when the entity moved since its last spatial step
  uint16_t render_flags = 0;   // render_flags_e and the spawn data's bits 0x01, 0x40 and 0x80
  // Frames in which the renderer last drew the entity: the newest and the one before it.
  uint32_t drawn_frame = 0;
  uint32_t drawn_frame_prev = 0;

  // Dynamic ambient occlusion, owned by the light server (which computes only while bit 0 of `ao_flags` and
  // `ao_recompute` are set); initialised here.
  enum ao_flags_e : uint16_t {
    ao_enabled = 0x001,      // the light server computes occlusion for this object
    ao_smoothed = 0x002,     // smoothing has started from a first value
    ao_doubled = 0x004,      // values are stored doubled
    ao_owned_bits = 0x1FF,   // the bits this class initialises; the rest belong to the renderer
    ao_initial = 0x0C1,
  };
  half4 ao_vector{};           // the fourth half is the smoothed occlusion value
  u_half ao_target = 0;        // the value the smoothing moves towards
  uint8_t ao_frame = 255;      // frame tag of the last update; 255 forces one
  uint8_t ao_recompute = 0;    // a recomputation is requested
  uint16_t ao_flags = ao_initial;
};
