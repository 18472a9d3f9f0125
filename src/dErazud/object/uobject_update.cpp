// Entity scheduling and update: the update type, sleep, the per-frame pass of one hierarchy on the worker pool and
// its tail.
#include "dErazud/object/uobject.h"

void uobject::add_to_scheduler() {}
void uobject::remove_from_scheduler() {}
bool uobject::sleeping() const {
  const uint64_t word = props.load(std::memory_order_relaxed);
  if (((word & props_sleep_mask) >> props_sleep_shift) < 50 || (word & props_never_sleeps)) return false;
  const gtl::intrusive_ptr<uobject> up = parent_ref.lock();
  return !up || up->sleeping();
}
int uobject::update_once() { return 0; }
uint32_t uobject::update_type() const { return 0; }
uint32_t uobject::update_type_rs() const { return update_type(); }
void uobject::base_update_type(uint32_t& bits) const { (void)bits; }
void uobject::apply_update_type() {}
void uobject::recalc_async_update_state() {}

void uobject::scheduler_update(time_span step) {
  time = step;
  scheduler_update_internal(step);
  threading::owner_lock_guard guard(owner_thread);
  process_renderable();
}

int uobject::scheduler_update_internal(time_span step) {
  (void)step;
  return 0;
}
void uobject::scheduler_update_mt() {}
void uobject::scheduler_spawn_update_tasks(time_span) {}
void uobject::scheduler_spawn_update_tail() {}
void uobject::scheduler_update_tail_mt() {}
void uobject::scheduler_update_tail() {}
void uobject::update_xform(time_span, _matrix<float>&) {}
void uobject::update_track_player_xform(time_span, _matrix<float>&) {}
void uobject::update_rootmover_xform(time_span, _matrix<float>&) {}
void uobject::update_xform_fp64(time_span, _matrix<double>&) {}
void uobject::update_state(time_span) {}
void uobject::update_uobjectstate_mt() {}
void uobject::update_dependencies(time_span, int) {}
void uobject::update_model(riduraz::model*, const _matrix<float>*, time_span) {}
void uobject::update_postprocess() {}
void uobject::update_xform_rs(time_span) {}
void uobject::update_xform_children(time_span) {}
void uobject::update_state_rs(time_span) {}
void uobject::update_dependencies_rs(time_span, int) {}
void uobject::update_end_rs() {}
void uobject::update_xform_att() {}
void uobject::update_end() {}
void uobject::aux_onframe() {}
