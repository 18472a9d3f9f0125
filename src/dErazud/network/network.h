// Multiplayer networking, as the engine kernel reaches it.
//
// The lobby server is made at start-up and updated once per serial part; the network core updates its serial state
// in the serial part and, in a network game, reads network input after each frame. The network core sets and clears
// the engine's multiplayer flag. These calls are made on the primary thread, except the relevance-set calls, which the
// entity update makes on any worker, and the hit, use and property sends, which the entities make from the secondary's
// physics phase and their script actions. Nothing a peer sends is trusted unchecked: positions and powers read from
// the network are refused when not finite.
#pragma once

#include <atomic>
#include <cstdint>

#include "uCore/core/math_types.h"
#include "uCore/gtl/intrusive_ptr.h"

class uobject;
struct hit_info;
namespace vfs {
class istorage;
class ireader;
}  // namespace vfs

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

  // This machine's player index: 0 on the host, another index on a client, -1 while connecting. Written by the network
  // core on the primary thread, read by the hit decisions on the secondary.
  static std::atomic<int32_t> local_player_index;
  // Non-zero on a networked client; written by the network core, read anywhere.
  static std::atomic<uint8_t> client_mark;
  static bool is_host() { return local_player_index.load(std::memory_order_relaxed) == 0; }

  // What a use event asks of the used entity.
  enum euse_mode : uint8_t { use_begin = 0, use_end = 1, use_replace = 3 };
  // Queues a use event of `user` on `used` for the other players; non-zero when queued.
  static int send_use(const gtl::weak_ptr<uobject>& user, const gtl::weak_ptr<uobject>& used, euse_mode mode, int);
  // Sends a hit on `target` to the other players; non-zero on success.
  static int send_hit(const gtl::weak_ptr<uobject>& target, hit_info& hit, int from_network);
  // Replicated properties of an entity's player: the whole value, one bit (`name` names the setter in logs), or a
  // change notification.
  static void net_prop(const gtl::weak_ptr<uobject>& owner, unsigned prop, int value);
  static void net_prop_bit(const gtl::weak_ptr<uobject>& owner, unsigned prop, unsigned bit, bool value,
                           const char* name);
  static void net_prop_change(const gtl::weak_ptr<uobject>& owner, unsigned prop, int value);
};

// Positions in network state, written and read relative to a reference position (three fp32 differences).
namespace net_utils {

void save_pos(const _vec3<float>& position, const gtl::intrusive_ptr<vfs::istorage>& storage,
              const _vec3<float>& reference);
// False, with `position` untouched, when the stream holds fewer than the three values or the position read is not
// finite (a peer's damaged or hostile sample).
bool load_pos(_vec3<float>& position, const gtl::intrusive_ptr<vfs::ireader>& reader, const _vec3<float>& reference);

}  // namespace net_utils
