// Entity render-state commit: which entities of a hierarchy produce render records at the end of its update, how
// the records are grouped, and the lock discipline of the scheduler's four commit lists.
//
// The root commits its whole hierarchy into one list it holds for the whole walk, so the records of a hierarchy are
// contiguous. A record holds pointers to its entity's transform and references to its models; a group runs from a
// record that starts one to the next, and the first record of a group links to the entity that starts the next.
// Everything here runs under the root's entity lock on the worker that runs the root's update tail.
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/object/uobject.h"
#include "dErazud/scheduler/entity_scheduler.h"
#include "rIduraz/interface/render_server.h"
#include "uGame/interface/inventory_item.h"
#include "uSkeleton/interface/skeleton.h"

namespace {

bool shown(const uobject& e) {
  const uint64_t word = e.props.load(std::memory_order_relaxed);
  return (word & uobject::props_shown) && !(word & uobject::props_destroying);
}

// Whether the parent's skeleton shows the attach point the child hangs on; a parent without a skeleton shows none.
bool attp_shown(const uobject& parent, uint16_t index) {
  const uskeleton::skeleton* skel = parent.skeleton();
  return skel && skel->attp_visible(index);
}

// An entity hung on an attach point of a live parent that does not show that point.
bool on_hidden_attp(const uobject& e) {
  if (e.attach_index == 0xFFFF) return false;
  const gtl::intrusive_ptr<uobject> up = e.parent_ref.lock();
  return up && !attp_shown(*up, e.attach_index);
}

gtl::weak_ptr<uobject> self_ref(const uobject* e) { return gtl::weak_ptr<uobject>(const_cast<uobject*>(e)); }

}  // namespace

bool uobject::should_update_renderable_rs() const {
  if (on_hidden_attp(*this)) return false;
  return shown(*this) || force_update_renderable() || !children.empty();
}

void uobject::process_renderable() const {
  const bool visible_now = shown(*this);
  const bool view = g_level && g_level->view_entity() == this;
  int produced = 0;
  if (should_update_renderable_rs() && (visible_now || view)) {
    const uskeleton::skeleton* skel = skeleton();
    centityscheduler::commit_list_rec& list = engine.scheduler.take_rcommit_list();
    unsigned out_index = ~0u, group_index = ~0u;
    produced = update_renderable_rs(list.records, out_index, group_index, gtl::weak_ptr<uobject>(),
                                    visible_now ? 1 : 0, skel ? (skel->mode >> 3) & 1 : 0);
    centityscheduler::release_rcommit_list(list);
  }
  // The renderer and the spatial queries read the flag word concurrently.
  if (produced && visible_now && !view)
    const_cast<uobject*>(this)->spatial_flags().fetch_or(sf_rendered, std::memory_order_relaxed);
  else
    const_cast<uobject*>(this)->spatial_flags().fetch_and(~sf_rendered, std::memory_order_relaxed);
}

uscheduler_spu::rcommit* uobject::new_renderstate(uscheduler_spu::rcommit_list& list,
                                                  const gtl::weak_ptr<uobject>& entity, unsigned& out_index,
                                                  unsigned& group_index, const gtl::weak_ptr<uobject>& link,
                                                  int start_group) {
  if (start_group && !link.expired() && !list.empty() && group_index < list.size()) list[group_index].link = entity;
  const unsigned count = static_cast<unsigned>(list.size());
  uscheduler_spu::rcommit* record = list.emplace_back();
  if (!record) return nullptr;
  out_index = count;
  if (start_group) group_index = count;
  record->entity = entity;
  return record;
}

void uobject::update_renderable(uscheduler_spu::rcommit& record) const {
  if (!model) return;
  if (!record.matrices.push_back(&transform)) return;
  if (!record.models.push_back(model)) record.matrices.pop_back();
}

int uobject::update_renderable_self(uscheduler_spu::rcommit_list& list, unsigned& out_index, unsigned& group_index,
                                    const gtl::weak_ptr<uobject>& link, int start_group) const {
  uscheduler_spu::rcommit* record = new_renderstate(list, self_ref(this), out_index, group_index, link, start_group);
  if (!record) return 0;
  update_renderable(*record);
  return static_cast<int>(record->matrices.size());
}

int uobject::update_renderable_children(uscheduler_spu::rcommit_list& list, unsigned& out_index,
                                        unsigned& group_index) const {
  return inventory_records(list, out_index, group_index, self_ref(this));
}

int uobject::inventory_records(uscheduler_spu::rcommit_list& list, unsigned& out_index, unsigned& group_index,
                               const gtl::weak_ptr<uobject>& self) const {
  int produced = 0;
  for (const gtl::weak_ptr<uobject>& link : children) {
    const gtl::intrusive_ptr<uobject> child = link.lock();
    if (!child || child->attach_index != 0xFFFF || child->attach_mode != 0 || child->attach_flag != 0) continue;
    const iinventory_item* item = child->dcast_inventory_item();
    if (item && item->should_be_drawn())
      produced |= child->update_renderable_rs(list, out_index, group_index, self, 1, 0) ? 1 : 0;
  }
  return produced;
}

int uobject::update_renderable_rs(uscheduler_spu::rcommit_list& list, unsigned& out_index, unsigned& group_index,
                                  const gtl::weak_ptr<uobject>& link, int start_group, int skeleton_flag) const {
  const gtl::weak_ptr<uobject> self = self_ref(this);
  int own = 0;
  if (uscheduler_spu::rcommit* record = new_renderstate(list, self, out_index, group_index, link, start_group)) {
    update_renderable(*record);
    own = record->matrices.empty() ? 0 : 1;
  }
  // Attached children join this entity's group; without a group of its own they join at this record.
  unsigned joined = out_index;
  unsigned& group = start_group ? group_index : joined;
  const int attached = update_renderable_attaches(list, out_index, group, self, skeleton_flag);
  const int items = children.empty() ? 0 : inventory_records(list, out_index, group, self);
  return own != 0 || attached != 0 || items != 0 ? 1 : 0;
}

int uobject::update_renderable_attaches(uscheduler_spu::rcommit_list& list, unsigned& out_index,
                                        unsigned& group_index, const gtl::weak_ptr<uobject>& link,
                                        int skeleton_flag) const {
  (void)skeleton_flag;
  int produced = 0;
  for (const gtl::weak_ptr<uobject>& ref : children) {
    const gtl::intrusive_ptr<uobject> child = ref.lock();
    if (!child) continue;
    const bool hung = child->attach_index != 0xFFFF ? attp_shown(*this, child->attach_index)
                                                    : child->attach_mode != 0 || child->attach_flag != 0;
    if (!hung) continue;
    const bool forced = child->force_update_renderable() != 0;
    const bool child_shown = shown(*child);
    if (!child_shown && !forced && child->children.empty()) continue;
    produced |= child->update_renderable_rs(list, out_index, group_index, link, forced || child_shown ? 1 : 0, 0)
                    ? 1
                    : 0;
  }
  return produced;
}
