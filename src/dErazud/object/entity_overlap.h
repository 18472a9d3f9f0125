// Overlap tests between two entities, for the AI and physics: their world boxes (axis-aligned) and their surface boxes
// (oriented). Read each entity's transform and box without its lock: callers run them where the entities do not move.
#pragma once

class uobject;

// Whether the entities' axis-aligned world boxes overlap when widened by `margin`; touching boxes overlap.
int aabb_intersect(const uobject& a, const uobject& b, float margin);
// Whether the entities' oriented surface boxes overlap, a's half axes lengthened by `margin`.
int obb_intersect(const uobject& a, const uobject& b, float margin);
