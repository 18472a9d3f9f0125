// Multiplayer networking, as the engine kernel reaches it.
//
// The lobby server is made at start-up and updated once per serial part; the network core updates its serial state
// in the serial part and, in a network game, reads network input after each frame. The network core sets and clears
// the engine's multiplayer flag. These calls are made on the primary thread, except the relevance-set calls, which the
// entity update makes on any worker.
#pragma once

#include <atomic>
#include <cstdint>

#include "uCore/gtl/intrusive_ptr.h"

class uobject;

class net_server {
 public:
  virtual ~net_server() = default;
  static void create();
  static net_server* instance();  // null before create
  virtual void update() = 0;
};

class net_core {
 public:
  static void update_serial();
  // Queues the network input step on the worker pool's side queue.
  static void update_net_input();
  // Joins the session at `address`, or opens one of this process's own when it is null.
  static void connect(const char* address);
  // Leaves the session; `mode` is the digit of the "disconnect" text.
  static void disconnect(int mode);
  // Nonzero while a network session exists; written by the network core on the primary thread.
  static std::atomic<uint32_t> session;

  // The relevance set: the root entities whose state a network game sends to its peers. In a network game
  // `relevant_register` adds a root that accepts and sets its `props` bit 35, `relevant_unregister` removes it and
  // clears the bit; entities with a live parent are not added. Nothing happens in a single-player game.
  static void relevant_register(const gtl::weak_ptr<uobject>& entity);
  static void relevant_unregister(const gtl::weak_ptr<uobject>& entity);

  // Replicated properties of an entity's player: the whole value, one bit (`name` names the setter in logs), or a
  // change notification.
  static void net_prop(const gtl::weak_ptr<uobject>& owner, unsigned prop, int value);
  static void net_prop_bit(const gtl::weak_ptr<uobject>& owner, unsigned prop, unsigned bit, bool value,
                           const char* name);
  static void net_prop_change(const gtl::weak_ptr<uobject>& owner, unsigned prop, int value);
};
