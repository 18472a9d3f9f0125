#include "dErazud/object/renderable.h"

#include <new>

#include "dErazud/object/uobject.h"
#include "dErazud/scheduler/dead_xform_feedback.h"
#include "rIduraz/interface/render_server.h"
#include "uCore/containers/allocators.h"

renderable::~renderable() { do_destroy_renderstate(); }

void renderable::do_create_renderstate() const {
  if (render_state) return;
  void* memory = allocator_t::realloc(nullptr, sizeof(entity_renderstate), alignof(entity_renderstate));
  if (memory) render_state = ::new (memory) entity_renderstate();
}

void report_dead_xform(const void* record) { dead_xform_report(record); }

void u_special_free<false, false, entity_renderstate>::operator()(entity_renderstate* state) const {
  if (!state) return;
  state->link.reset();
  state->models.clear();
  for (const rmatrix& record : state->xforms) dead_xform_report(&record);
  state->~entity_renderstate();
  allocator_t::realloc(state, 0, alignof(entity_renderstate));
}

void renderable::do_destroy_renderstate() const {
  entity_renderstate* state = render_state;
  if (!state) return;
  render_state = nullptr;
  u_special_free<false, false, entity_renderstate>()(state);
}
