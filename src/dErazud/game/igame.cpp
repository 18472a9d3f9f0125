#include "dErazud/game/igame.h"

#include <algorithm>
#include <cstring>

#include "dErazud/object/hierarchy.h"
#include "dErazud/object/uobject.h"
#include "dErazud/object/uobject_proxy.h"
#include "dErazud/object/uobject_zone.h"
#include "dErazud/session/save_data_manager.h"
#include "uCore/log/log.h"
#include "uCore/strings/sz_helpers.h"
#include "uSkeleton/interface/skeleton.h"

igame::~igame() {
  for (size_t i = 0; i < pending_count_; ++i) delete pending_[i].item;
  pending_count_ = 0;
}

void igame::vs_destroy_queue(const gtl::weak_ptr<uobject>& entity, int mode) {
  threading::scoped_lock<threading::spin_lock> guard(destroy_lock_);
  destroy_queue_.push_back(destroy_rec{entity, mode});
}

u_vector<igame::destroy_rec> igame::destroy_queue() const {
  threading::scoped_lock<threading::spin_lock> guard(destroy_lock_);
  return destroy_queue_;
}

void igame::vs_destroy_process() {
  u_vector<destroy_rec> run;
  {
    threading::scoped_lock<threading::spin_lock> guard(destroy_lock_);
    run.swap(destroy_queue_);
  }
  u_vector<destroy_rec> kept;
  for (const destroy_rec& rec : run) {
    const gtl::intrusive_ptr<uobject> entity = rec.entity.lock();
    if (!entity) continue;
    if (!vs_destroy_entity(*entity)) {
      kept.push_back(rec);
      continue;
    }
    if (const uobject_zone* zone = entity->dcast_uobject_zone())
      for (const gtl::weak_ptr<uobject>& inside : zone->live_inside())
        if (const gtl::intrusive_ptr<uobject> member = inside.lock()) member->vs_destroy(nullptr, {}, rec.mode);
    if (const uobject_proxy* proxy = entity->dcast_uobject_proxy()) {
      u_vector<gtl::intrusive_ptr<uobject>> linked;
      for (const uobject_link& link : proxy->entity_links())
        if (uobject* target = link.object()) linked.push_back(gtl::intrusive_ptr<uobject>(target));
      for (const gtl::intrusive_ptr<uobject>& target : linked) target->vs_destroy(nullptr, {}, rec.mode);
    }
    entity->vs_destroy(nullptr, {}, rec.mode);
  }
  if (kept.empty()) return;
  threading::scoped_lock<threading::spin_lock> guard(destroy_lock_);
  // Entities that stayed go before those queued while this run went on.
  for (const destroy_rec& rec : destroy_queue_) kept.push_back(rec);
  destroy_queue_.swap(kept);
}

void igame::push_pending_wi(save_content_wi* item, int kind) {
  if (!item) return;
  save_content_wi* older = nullptr;
  bool queued = false;
  {
    threading::scoped_lock<threading::spin_lock> guard(pending_lock_);
    for (size_t i = 0; i < pending_count_ && !queued; ++i)
      if (pending_[i].kind == kind && pending_[i].item->file_name == item->file_name) {
        older = pending_[i].item;
        pending_[i].item = item;
        queued = true;
      }
    if (!queued && pending_count_ < pending_capacity) {
      pending_[pending_count_++] = pending_rec{item, kind};
      queued = true;
    }
  }
  delete older;
  if (!queued) {
    item->save(0);
    delete item;
  }
}

void igame::process_pending_wi() {
  for (;;) {
    save_content_wi* item;
    {
      threading::scoped_lock<threading::spin_lock> guard(pending_lock_);
      if (pending_count_ == 0) return;
      item = pending_[0].item;
      for (size_t i = 1; i < pending_count_; ++i) pending_[i - 1] = pending_[i];
      --pending_count_;
    }
    item->save(0);
    delete item;
  }
}

namespace {

// A hexadecimal number of at most eight significant digits; further digits are skipped. False when none is there.
bool read_hex(const char*& p, uint32_t& out) {
  out = 0;
  int digits = 0;
  while (*p == ' ') ++p;
  for (int d; (d = sz_hex_digit(*p)) >= 0; ++p) {
    if (digits < 8) out = (out << 4) | static_cast<uint32_t>(d);
    ++digits;
  }
  while (*p == ' ') ++p;
  return digits > 0;
}

}  // namespace

void igame::read_prop_map(const char*& cursor, prop_table& table) {
  if (!cursor) return;
  const char* p = std::strchr(cursor, '(');
  if (!p) {
    cursor += std::strlen(cursor);
    return;
  }
  ++p;
  for (;;) {
    uint32_t id = 0;
    if (!read_hex(p, id)) break;  // an empty entry (or text that is not a number) ends the list
    uint32_t value = 0;
    if (*p == '=') {
      ++p;
      read_hex(p, value);
    }
    const size_t first = static_cast<size_t>(
        std::lower_bound(table.begin(), table.end(), id, [](const prop_rec& e, uint32_t key) { return e.id < key; }) -
        table.begin());
    if (first < table.size() && table[first].id == id)
      table[first].value = static_cast<int32_t>(value);
    else
      table.insert(first, prop_rec{id, static_cast<int32_t>(value)});  // a full table takes no more
    if (*p != ',') break;
    ++p;
  }
  // Behind the list: past its ')', or at the end of the text when it has none.
  while (*p && *p != ')') ++p;
  if (*p == ')') ++p;
  cursor = p;
}

namespace {

// The index of an end's named bone or attach point: 0xFFFF for no name; false when the end's skeleton does not know
// the name (or the end has no entity or skeleton to know it).
bool resolve_joint_bone(const uobject* entity, const str_shared& bone, uint16_t& index) {
  index = uobject::attach_index_none;
  if (bone.size() == 0) return true;
  const uskeleton::skeleton* skeleton = entity ? entity->skeleton() : nullptr;
  if (!skeleton) return false;
  index = find_attach_point(skeleton->definition(), bone);
  return index != uobject::attach_index_none;
}

}  // namespace

int igame::prepare_physic_link(cphysics_shell*& source_shell, const str_shared& source_bone,
                               uint16_t& source_bone_index, gtl::weak_ptr<uobject>& source,
                               cphysics_shell*& destination_shell, const str_shared& destination_bone,
                               uint16_t& destination_bone_index, gtl::weak_ptr<uobject>& destination,
                               const char* message) {
  const gtl::intrusive_ptr<uobject> source_entity = source.lock();
  const gtl::intrusive_ptr<uobject> destination_entity = destination.lock();
  source_shell = source_entity ? source_entity->slow_physics_shell() : nullptr;
  destination_shell = destination_entity ? destination_entity->slow_physics_shell() : nullptr;
  const bool valid = destination_entity && resolve_joint_bone(source_entity.get(), source_bone, source_bone_index) &&
                     resolve_joint_bone(destination_entity.get(), destination_bone, destination_bone_index);
  if (valid) return 1;
  const str_shared name = destination_entity ? destination_entity->name() : str_shared();
  log_printf(message, name.c_str() ? name.c_str() : "");
  return 0;
}
