// One entity's render commit: the transforms and models its update produced, waiting to be copied into its render
// state by the scheduler's committer.
//
// An update fills a record and hands it to `centityscheduler::push_rcommit` (or appends it to a list it took); the
// matrices are pointers into the entity's own data, which must stay unchanged until the commit chunks of the next
// `commit()` have run. The record keeps only a weak reference: the committer reads the matrices while it holds a
// strong one, so an entity destroyed after its commit is skipped, never read.
#pragma once

#include "uCore/containers/u_hvector.h"
#include "uCore/containers/u_vector.h"
#include "uCore/core/math_types.h"
#include "uCore/gtl/intrusive_ptr.h"

class uobject;
namespace riduraz {
class model;
}

namespace uscheduler_spu {

struct rcommit {
  u_hvector<const _matrix<float>*, 1> matrices;              // row vectors; the fourth row is the position
  u_hvector<gtl::intrusive_ptr<riduraz::model>, 1> models;  // one per matrix
  gtl::weak_ptr<uobject> link;                                // kept by the render state
  gtl::weak_ptr<uobject> entity;
};

// One of the scheduler's four render-commit lists.
using rcommit_list = u_vector16<rcommit>;

}  // namespace uscheduler_spu
