// The skeleton-side routines of the IK queries: transforms of attach indices without the skeleton's lock, and the
// partial-name search of a skeleton definition.
#include <cstring>

#include "uCore/log/log.h"
#include "uCore/math/quat.h"
#include "uCore/math/xform.h"
#include "uSkeleton/interface/skeleton.h"

namespace uskeleton {

size_t skeleton_value::slow_attp_substr(const str_shared& part, attp_list& list) const {
  list.clear();
  const char* sought = part.c_str() ? part.c_str() : "";
  const u_vector16<str_shared>* ranges[3] = {&bones, &locators, &aux_bones};
  uint32_t base = 0;
  for (const u_vector16<str_shared>* range : ranges) {
    for (uint32_t i = 0; i < range->size() && list.size() < substr_max; ++i) {
      const str_shared& name = (*range)[i];
      if (name.c_str() && std::strstr(name.c_str(), sought)) list.push_back(attp_ref{&name, uint16_t(base + i)});
    }
    base += range->size();
  }
  return list.size();
}

// Walks the chain of attach points from `index` down to the bone or locator it finally hangs on, asks `base` for
// that one's transform, then carries each attach point's own rotation and offset back up the chain.
template <class base_fn>
int skeleton::attp_chain(uint16_t index, matrix_43T& out, base_fn&& base) const {
  const skeleton_value* def = definition();
  if (!def) return 0;
  const uint32_t locator_end = def->bones.size() + def->locators.size();
  const uint32_t attp_count = def->aux_defs.size();
  // The attach points met, nearest the query first; a chain longer than the attach points there are is a cycle.
  u_vector16<uint16_t> chain;
  uint32_t at = index;
  while (at >= locator_end) {
    const uint32_t local = at - locator_end;
    if (local >= attp_count) return 0;
    if (chain.size() >= attp_count) {
      log_printf("! skeleton '%s': the attach points above %u hang on each other in a cycle",
                 def->name.c_str() ? def->name.c_str() : "", unsigned(index));
      return 0;
    }
    chain.push_back(uint16_t(local));
    at = def->aux_defs[local].parent;
  }
  matrix_43T t;
  if (!base(uint16_t(at), t)) return 0;
  _matrix<float> world = xform::from_43T(t);
  for (size_t k = chain.size(); k-- > 0;) {
    const attp_def& a = def->aux_defs[chain[k]];
    _matrix<float> local = m4f_identity;
    qmath::to_rows(qmath::normalized(a.rotation), local);
    local.row[3] = {a.offset.x, a.offset.y, a.offset.z, 1.f};
    xform::multiply(world, local, world);
  }
  out = xform::to_43T(world);
  return 1;
}

int skeleton::attp_transform_nodeadlock(uint16_t index, matrix_43T& out, int calc, int second) {
  const skeleton_value* def = definition();
  if (!def) return 0;
  const uint32_t bone_count = def->bones.size();
  return attp_chain(index, out, [&](uint16_t at, matrix_43T& t) {
    if (at < bone_count) {
      if (at >= bone_records.size()) return false;
      t = second ? bone_records[at].second : bone_records[at].first;
      return true;
    }
    return calculate_locator(at, calc, 1, second) && query_locator(at, t);
  });
}

int skeleton::attp_transform_nocalc(uint16_t index, matrix_43T& out) const {
  const skeleton_value* def = definition();
  if (!def) return 0;
  const uint32_t bone_count = def->bones.size();
  return attp_chain(index, out, [&](uint16_t at, matrix_43T& t) {
    if (at < bone_count) {
      if (at >= bone_records.size()) return false;
      t = bone_records[at].first;
      return true;
    }
    return query_locator(at, t);
  });
}

}  // namespace uskeleton
