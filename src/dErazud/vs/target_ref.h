// Script targets: how a script action finds the entities it acts on.
//
// A target that is a proxy entity stands for every entity the proxy links, through nested proxies; any other live
// entity is acted on itself. Unsliced, the handler is called at once for each entity. Sliced, each proxy of the nest
// queues a processing task (uobject_proxy.h) and the action's end callback goes to the last task of the proxy with the
// most links, so the action ends when the largest group is done; without sliced work it runs at once. Handlers are
// callbacks without arguments: during a call `uobject_proxy::handled_link()` names the entity.
//
// Threads: the script thread.
#pragma once

#include "dErazud/callbacks/serializable_callback.h"
#include "dErazud/object/uobject_proxy.h"
#include "uCore/gtl/u_link.h"

namespace vs {

class target_ref {
 public:
  // Resolves the target and hands every entity it stands for to the handler (the cover handler, when set, makes
  // sliced tasks of type 1); `on_end` runs when all are handled.
  static void handle_target(const uobject_link& target, const serializable_callback& entity_handler,
                            const serializable_callback& cover_handler, const serializable_callback& on_end,
                            int sliced);
  // One linked entity: a proxy is walked (each proxy once), any other live entity goes to the handler.
  static void handle_one_entity(const uobject_link& link, const serializable_callback& handler);
  static void handle_one_entity(const uobject_link& link, const serializable_callback& handler, proxy_trail& trail);
};

}  // namespace vs
