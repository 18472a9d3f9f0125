// A test double of the level's entity registry: entities kept in a map by id, found by e_find.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "dErazud/entities/entities.h"
#include "dErazud/object/uobject.h"

class map_entities : public entities_core {
 public:
  void update_output() override {}
  void e_garbage_collect(int) override {}
  gtl::weak_ptr<uobject> e_find(uint16_t id, const u_vector<guid>*, int) const override {
    const auto it = by_id.find(id);
    return it == by_id.end() ? gtl::weak_ptr<uobject>() : gtl::weak_ptr<uobject>(it->second.get());
  }
  // Makes an entity of type T from the arguments and keeps it under id.
  template <class T, class... A>
  T* add_entity(uint16_t id, A&&... args) {
    auto* e = new T(id, std::forward<A>(args)...);
    by_id[id] = gtl::intrusive_ptr<uobject>(e);
    return e;
  }
  std::map<uint16_t, gtl::intrusive_ptr<uobject>> by_id;
};
