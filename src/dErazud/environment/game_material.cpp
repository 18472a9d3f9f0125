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

void library::add(const str_shared& name, uint16_t index) {
  if (name.is_null() || index == no_index) return;
  while (names_.size() <= index) names_.push_back(str_shared());
  names_[index] = name;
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
  names_.clear();
  default_name = str_shared();
}

uint16_t library::find(const str_shared& name) const {
  if (name.is_null()) return no_index;
  const size_t at = lower_bound(by_handle_, name.handle());
  return at < by_handle_.size() && by_handle_[at].handle == name.handle() ? by_handle_[at].index : no_index;
}

str_shared library::name_of(uint16_t index) const { return index < names_.size() ? names_[index] : str_shared(); }

}  // namespace game_material
