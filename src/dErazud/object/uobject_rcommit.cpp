// Entity render-state commit: which entities of a hierarchy produce render records at the end of its update, how
// the records are grouped, and the lock discipline of the scheduler's four commit lists.
#include "dErazud/object/uobject.h"

void uobject::process_renderable() const {}
bool uobject::should_update_renderable_rs() const { return false; }
int uobject::update_renderable_rs(uscheduler_spu::rcommit_list&, unsigned&, unsigned&, const gtl::weak_ptr<uobject>&,
                                  int, int) const {
  return 0;
}
int uobject::update_renderable_attaches(uscheduler_spu::rcommit_list&, unsigned&, unsigned&,
                                        const gtl::weak_ptr<uobject>&, int) const {
  return 0;
}
void uobject::update_renderable(uscheduler_spu::rcommit&) const {}
