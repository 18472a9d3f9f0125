// Test hook of the network stand-in: what the entities sent to the other players, and the answer the sends give.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uCore/gtl/intrusive_ptr.h"
#include "uGame/interface/hit_info.h"

class uobject;

namespace standins {

struct net_use_rec {
  gtl::weak_ptr<uobject> user;
  gtl::weak_ptr<uobject> used;
  int mode = 0;
};

struct net_hit_rec {
  gtl::weak_ptr<uobject> target;
  hit_info hit;
  int from_network = 0;
};

// One property send: kind "value", "bit" or "change"; `bit` only for "bit" sends.
struct net_prop_rec {
  std::string kind;
  gtl::weak_ptr<uobject> owner;
  unsigned prop = 0;
  unsigned bit = 0;
  int value = 0;
  std::string name;
};

// Copies of the records so far (any thread).
std::vector<net_use_rec> net_sent_uses();
std::vector<net_hit_rec> net_sent_hits();
std::vector<net_prop_rec> net_sent_props();
// Forgets the records and makes the sends answer `answer` (1 at start).
void net_reset(int answer = 1);

}  // namespace standins
