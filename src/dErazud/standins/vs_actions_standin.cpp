// Stand-in of the script engine's actions: the clone action labels its copies and keeps them.
#include "dErazud/object/uobject.h"
#include "dErazud/standins/standins.h"
#include "dErazud/vs/vs_actions.h"

void vs::action_clone::net_clone(const gtl::weak_ptr<uobject>& source, const gtl::weak_ptr<uobject>& copy) {
  (void)source;
  standins::called("vs.action_clone.net_clone");
  const gtl::intrusive_ptr<uobject> live = copy.lock();
  if (!live) return;
  if (label.size() != 0) live->add_label(label);
  recent.push_back(copy);
}
