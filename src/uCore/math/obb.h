// Oriented boxes: the separating-axis overlap test of two boxes, each a local box carried by a matrix.
//
// A matrix's rows may carry scale (and need not be orthogonal to the other rows' lengths): each box's world centre,
// three unit axes and half lengths along them are derived from its local box and its matrix's rows. Pure functions on
// values: any thread.
#pragma once

#include "uCore/core/math_types.h"
#include "uCore/math/frustum.h"

namespace intersection {

// Whether the two carried boxes overlap. The candidate axes are tried in order (the first box's three axes, the
// second's three, then the nine cross products of one axis of each) and the first separating axis answers false. When
// an axis of one box is parallel to one of the other (absolute cosine above 0.999999) the cross products are
// degenerate and the six face axes decide alone.
bool test_obb_obb(const _aabb3& box1, const _matrix<float>& xform1, const _aabb3& box2, const _matrix<float>& xform2);

}  // namespace intersection
