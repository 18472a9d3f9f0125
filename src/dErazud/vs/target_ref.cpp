#include "dErazud/vs/target_ref.h"

namespace vs {

void target_ref::handle_target(const uobject_link& target, const serializable_callback& entity_handler,
                               const serializable_callback& cover_handler, const serializable_callback& on_end,
                               int sliced) {
  uobject_proxy* proxy = target.try_link() ? target.object_nolink()->dcast_uobject_proxy() : nullptr;
  if (!proxy || !sliced) {
    handle_one_entity(target, entity_handler);
    on_end();
    return;
  }
  uobject_proxy* largest = nullptr;
  uint32_t largest_count = 0;
  proxy_trail trail;
  proxy->vs_handle(entity_handler, cover_handler, largest, largest_count, sliced, trail);
  if (!largest) {
    on_end();
    return;
  }
  largest->set_last_task_end(on_end);
  largest->unlock_tasks();
}

void target_ref::handle_one_entity(const uobject_link& link, const serializable_callback& handler) {
  proxy_trail trail;
  handle_one_entity(link, handler, trail);
}

void target_ref::handle_one_entity(const uobject_link& link, const serializable_callback& handler,
                                   proxy_trail& trail) {
  if (!link.try_link()) return;
  if (uobject_proxy* proxy = link.object_nolink()->dcast_uobject_proxy()) {
    uobject_proxy* largest = nullptr;
    uint32_t largest_count = 0;
    proxy->vs_handle(handler, serializable_callback(), largest, largest_count, 0, trail);
    return;
  }
  uobject_proxy::call_handler(handler, link, uobject_proxy::ht_entity);
}

}  // namespace vs
