// Stand-in of the network core's replicated properties: without a network the property is set on the entity's own
// table (values past its end are dropped); change notifications go nowhere.
#include "dErazud/network/network.h"
#include "dErazud/object/uobject.h"
#include "dErazud/standins/standins.h"

void net_core::net_prop(const gtl::weak_ptr<uobject>& owner, unsigned prop, int value) {
  standins::called("net_core.net_prop");
  const gtl::intrusive_ptr<uobject> entity = owner.lock();
  if (entity && prop < entity->net_props.size()) entity->net_props[prop] = value;
}

void net_core::net_prop_bit(const gtl::weak_ptr<uobject>& owner, unsigned prop, unsigned bit, bool value,
                            const char*) {
  standins::called("net_core.net_prop_bit");
  const gtl::intrusive_ptr<uobject> entity = owner.lock();
  if (!entity || prop >= entity->net_props.size() || bit >= 32) return;
  const uint32_t word = static_cast<uint32_t>(entity->net_props[prop]);
  entity->net_props[prop] = static_cast<int32_t>(value ? word | (1u << bit) : word & ~(1u << bit));
}

void net_core::net_prop_change(const gtl::weak_ptr<uobject>&, unsigned, int) {
  standins::called("net_core.net_prop_change");
}
