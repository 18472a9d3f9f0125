// Entity hierarchy and attachments: changes of parent with their hooks, the children list, attach points, the
// attachment transform and the requests queued with the registry.
#include "dErazud/object/uobject.h"

void uobject::add_child(uobject*, const parent_context&) {}
void uobject::remove_child(uobject*, const parent_context&) {}
void uobject::on_before_child(const gtl::weak_ptr<uobject>&, const parent_context&) {}
void uobject::on_before_independent(const gtl::weak_ptr<uobject>&, const parent_context&) {}
void uobject::on_after_child(const gtl::weak_ptr<uobject>&, const parent_context&) {}
void uobject::on_after_independent(const gtl::weak_ptr<uobject>&, const parent_context&) {}
void uobject::on_before_attach(const gtl::weak_ptr<uobject>&, const parent_context&) {}
void uobject::on_after_attach(const gtl::weak_ptr<uobject>&, const parent_context&) {}
void uobject::on_before_detach(const gtl::weak_ptr<uobject>&, const parent_context&) {}
void uobject::on_after_detach(const gtl::weak_ptr<uobject>&, const parent_context&) {}
bool uobject::visible_on_after_independent() const { return model != nullptr; }
void uobject::attached_xform(_matrix<float>&, time_span) {}
void uobject::force_transform(const _matrix<float>& xform, int) { transform = xform; }
gtl::weak_ptr<uobject> uobject::parent(const gtl::weak_ptr<uobject>& new_parent, const parent_context&) {
  gtl::weak_ptr<uobject> old = parent_ref;
  parent_ref = new_parent;
  return old;
}
int uobject::update_att_xform(time_span, _matrix<float>&) { return 0; }
int uobject::update_att_xform(time_span, _matrix<double>&) { return 0; }
