// Attach, detach and re-parent requests, and the attachment math.
//
// A change of parent is never made where it is asked for: the functions below queue a request with the entity
// registry (`g_entities`), which performs it in its serial phase (re-parents, un-parents, detaches, attaches by id) or
// its attach phase (attaches by pointer) on the primary thread. Each answers 1 when the request was queued, 0 when
// there is no registry or nothing to queue. Re-parents, un-parents and attaches by id are queued on the primary thread
// only; detaches and attaches by pointer may be queued from any thread (the registry's queue locks guard them).
//
// The math: a child's world transform is offset x attach point x parent (row vectors). `calc_att_matrix` computes it
// from its parts, `calc_att_offset` the offset that keeps a child where it is; both are pure and run on any thread.
#pragma once

#include <cstdint>

#include "uCore/containers/u_vector.h"
#include "uCore/core/math_types.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/guid/guid.h"
#include "uCore/strings/str_shared.h"

class uobject;
namespace uskeleton {
class skeleton;
class skeleton_value;
}  // namespace uskeleton

// ---- requests queued with the registry ----

// Attach by ids, with the offset of `calc_init_att_matrix` and attachment mode 0.
int attach_ids(uint16_t child, const u_vector<guid>* child_path, uint16_t parent, const u_vector<guid>* parent_path,
               const str_shared& name, const matrix_43T* offset, int option1, int option2, int option3, bool root);
// Attach a live child to a live parent's id, with the given offset or the identity, root flag clear.
int attach(const gtl::weak_ptr<uobject>& child, const gtl::weak_ptr<uobject>& parent, const str_shared& name,
           const matrix_43T* offset);
// The same on the parent's root: no attach point, root flag set.
int attach_root(const gtl::weak_ptr<uobject>& child, const gtl::weak_ptr<uobject>& parent, const matrix_43T* offset);
// Attach to the level's view entity: mode 2 when `mode2`, else 3 when `mode3`, else 1. Without an offset the child
// keeps its place relative to the camera. Nothing without a level view entity.
int attach_vr(const gtl::weak_ptr<uobject>& child, const matrix_43T* offset, int mode2, int mode3);
// Detach only.
int detach(const gtl::weak_ptr<uobject>& entity);
// Detach and destroy: one serial phase later for an entity that follows its parent (mode 2), else at once (mode 1).
int detach_destroy(const gtl::weak_ptr<uobject>& entity);
// Re-parent by ids (0xFFFF: make independent). A child with another live parent is first queued to leave it.
int reparent_ids(uint16_t child, const u_vector<guid>* child_path, uint16_t parent, const u_vector<guid>* parent_path,
                 int flag);
int reparent(const gtl::weak_ptr<uobject>& child, const gtl::weak_ptr<uobject>& parent, int flag);
// Make independent and place at `world`.
int unparent_ids(uint16_t entity, const u_vector<guid>* path, const _matrix<float>& world);
int unparent(const gtl::weak_ptr<uobject>& entity, const _matrix<float>& world);

// ---- attachment math ----

// The attachment transform: offset x A x P, A the attach point `index` of `skeleton` (the identity without one). A
// is made orthonormal unless `keep` asks for its own scale; the result is made orthonormal when P's rows or the
// entity's scale are off unit length, and then carries the entity's scale per row. The fourth argument is not used.
// Answers 1.
int calc_att_matrix(_matrix<float>& out, const _vec3<float>* scale, const _matrix<float>& parent, int, int keep,
                    const uskeleton::skeleton* skeleton, uint16_t index, const matrix_43T& offset);
int calc_att_matrix(_matrix<double>& out, const _vec3<float>* scale, const _matrix<double>& parent, int, int keep,
                    const uskeleton::skeleton* skeleton, uint16_t index, const matrix_43T& offset);
int calc_att_matrix(_matrix<double>& out, const _vec3<float>* scale, const _matrix<float>& parent, int, int keep,
                    const uskeleton::skeleton* skeleton, uint16_t index, const matrix_43T& offset);
// The offset that keeps a child at `child_world` when hung on `point_local` of a parent at `parent_world`. With
// `normalise_child`, off-unit child rows are normalised first. A singular attach frame answers the identity (logged).
_matrix<float> calc_att_offset(const _matrix<float>& parent_world, const _matrix<float>& point_local,
                               const _matrix<float>& child_world, int normalise_child);
// The initial offset of an attach request: `offset` when given; else the offset that keeps the child (the live weak
// reference, or the entity of `child_id`) where it is on the parent of `parent_id` at the attach point `name`. The
// identity for a missing child or parent or a name the parent's skeleton does not know.
matrix_43T calc_init_att_matrix(const gtl::weak_ptr<uobject>& child, uint16_t child_id,
                                const u_vector<guid>* child_path, uint16_t parent_id,
                                const u_vector<guid>* parent_path, const str_shared& name, const matrix_43T* offset);

// The index of the attach point called `name` in a skeleton definition's three name tables (searched first, third,
// second); 0xFFFF when absent.
uint16_t find_attach_point(const uskeleton::skeleton_value* definition, const str_shared& name);
