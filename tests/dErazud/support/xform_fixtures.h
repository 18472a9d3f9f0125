// Transforms and skeleton name tables for the entity tests: a translation, a quarter turn, a sorted name table, and
// a component-by-component matrix comparison.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "uCore/containers/u_vector.h"
#include "uCore/core/math_types.h"
#include "uSkeleton/interface/skeleton_manager.h"

namespace test_fakes {

// A name table sorted by handle, as skeleton files store it.
inline u_vector16<uskeleton::name_id_rec> sorted_table(std::vector<uskeleton::name_id_rec> entries) {
  std::sort(entries.begin(), entries.end(), [](const uskeleton::name_id_rec& a, const uskeleton::name_id_rec& b) {
    return a.name.handle() < b.name.handle();
  });
  u_vector16<uskeleton::name_id_rec> table;
  for (const uskeleton::name_id_rec& e : entries) table.push_back(e);
  return table;
}

inline _matrix<float> translation(float x, float y, float z) {
  _matrix<float> m = m4f_identity;
  m.row[3] = {x, y, z, 1.f};
  return m;
}

// A quarter turn about the up axis, placed at (x, y, z): right becomes -z, direction becomes +x.
inline _matrix<float> quarter_turn(float x, float y, float z) {
  _matrix<float> m{};
  m.row[0] = {0.f, 0.f, -1.f, 0.f};
  m.row[1] = {0.f, 1.f, 0.f, 0.f};
  m.row[2] = {1.f, 0.f, 0.f, 0.f};
  m.row[3] = {x, y, z, 1.f};
  return m;
}

template <class T, class U>
void expect_matrix(const _matrix<T>& actual, const _matrix<U>& expected, double tolerance = 1e-5) {
  const T* a = &actual.row[0].x;
  const U* e = &expected.row[0].x;
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(double(a[i]), double(e[i]), tolerance) << "row " << i / 4 << " component " << i % 4;
}

}  // namespace test_fakes
