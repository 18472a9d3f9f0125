// Multiplayer networking, as the engine kernel reaches it.
//
// The lobby server is made at start-up and updated once per serial part; the network core updates its serial state
// in the serial part and, in a network game, reads network input after each frame. The network core sets and clears
// the engine's multiplayer flag. All of these calls are made on the primary thread.
#pragma once

#include <atomic>
#include <cstdint>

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
};
