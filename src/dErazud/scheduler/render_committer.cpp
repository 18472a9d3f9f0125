// The render committer: one render commit onto its entity's render state.
#include <cstdint>

#include "dErazud/object/renderable.h"
#include "dErazud/object/uobject.h"
#include "dErazud/scheduler/dead_xform_feedback.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "rIduraz/interface/render_server.h"
#include "uSkeleton/interface/skeleton.h"

namespace {

// The transposed 3x4 form: row r holds component r of the three axes and of the position.
matrix_43T transposed(const _matrix<float>& m) {
  matrix_43T t;
  const float* rows[4] = {&m.row[0].x, &m.row[1].x, &m.row[2].x, &m.row[3].x};
  for (int r = 0; r < 3; ++r) t.row[r] = _vec4<float>{rows[0][r], rows[1][r], rows[2][r], rows[3][r]};
  return t;
}

}  // namespace

void committer::commit(uscheduler_spu::rcommit& record) {
  // The record's matrices point into its entity: a strong reference keeps the entity alive while they are read, and
  // an entity that is gone or whose destruction has begun is skipped.
  const gtl::intrusive_ptr<uobject> held = record.entity.lock();
  uobject* entity = held.get();
  if (!entity) return;
  const renderable* visual = entity->dcast_renderable();
  if (!visual) return;

  const size_t n = record.matrices.size();
  if (n == 0 && !record.link.get()) {
    threading::owner_lock_guard guard(entity->owner_thread);
    visual->do_destroy_renderstate();
    return;
  }
  if (!visual->render_state) visual->do_create_renderstate();
  entity_renderstate* state = visual->render_state;
  if (!state) return;  // no memory: the entity keeps what it showed

  const size_t old = state->xforms.size();
  if (n != old) {
    for (size_t i = n; i < old; ++i) dead_xform_report(&state->xforms[i]);
    const uintptr_t before = reinterpret_cast<uintptr_t>(state->xforms.data());
    if (!state->xforms.resize(n) || !state->models.resize(n)) {
      state->xforms.resize(old < n ? old : n);
      state->models.resize(state->xforms.size());
      return;
    }
    // Records that kept their index but moved to a new block.
    const uintptr_t after = reinterpret_cast<uintptr_t>(state->xforms.data());
    if (after != before)
      for (size_t i = 0; i < old && i < n; ++i)
        dead_xform_report(reinterpret_cast<const void*>(before + i * sizeof(rmatrix)));
  }

  const bool reset = (state->flags & entity_renderstate::rs_reset) != 0;
  for (size_t i = 0; i < n; ++i) {
    const matrix_43T m = transposed(*record.matrices[i]);
    riduraz::model* model = i < record.models.size() ? record.models[i].get() : nullptr;
    rmatrix& xform = state->xforms[i];
    if (!reset && i < old && state->models[i].get() == model) {
      xform.previous = xform.current;
      xform.current = m;
      continue;
    }
    // A new model, a new record or a reset: no motion history.
    state->models[i] = model;
    dead_xform_report(&xform);
    xform.current = m;
    xform.previous = m;
  }

  for (const gtl::intrusive_ptr<riduraz::model>& model : state->models)
    if (model)
      if (uskeleton::skeleton* skeleton = model->control()) skeleton->commit_renderstate();

  state->flags &= static_cast<uint8_t>(~entity_renderstate::rs_reset);
  state->link = record.link;
  entity->update_bounding_box();
}
