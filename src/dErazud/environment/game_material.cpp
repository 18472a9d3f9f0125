#include "dErazud/environment/game_material.h"

namespace game_material {

namespace {
// The first entry whose handle is not below `handle`.
size_t lower_bound(const u_vector<library::handle_index>& table, uint32_t handle) {
  size_t lo = 0, hi = table.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (table[mid].handle < handle)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}
}  // namespace

void library::add(const str_shared& name, uint16_t index, float cl_dmg_factor) {
  if (name.is_null() || index == no_index) return;
  while (materials_.size() <= index) materials_.push_back(material{});
  materials_[index] = material{name, cl_dmg_factor};
  const size_t at = lower_bound(by_handle_, name.handle());
  if (at < by_handle_.size() && by_handle_[at].handle == name.handle()) {
    by_handle_[at].index = index;
    return;
  }
  by_handle_.push_back(handle_index{});
  for (size_t i = by_handle_.size() - 1; i > at; --i) by_handle_[i] = by_handle_[i - 1];
  by_handle_[at] = handle_index{name.handle(), index};
}

void library::clear() {
  by_handle_.clear();
  materials_.clear();
  default_name_ = str_shared();
}

uint16_t library::find(const str_shared& name) const {
  if (name.is_null()) return no_index;
  const size_t at = lower_bound(by_handle_, name.handle());
  return at < by_handle_.size() && by_handle_[at].handle == name.handle() ? by_handle_[at].index : no_index;
}

const material* library::get(uint16_t index) const {
  return index < materials_.size() && !materials_[index].name.is_null() ? &materials_[index] : nullptr;
}

str_shared library::name_of(uint16_t index) const {
  const material* m = get(index);
  return m ? m->name : str_shared();
}

}  // namespace game_material
