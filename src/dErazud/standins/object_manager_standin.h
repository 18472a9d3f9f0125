// Stand-in of the world-object managers: a generic manager that creates `uobject_t<T, a, b>` by class id, runs
// `_construct` and hands every instance the class parameters of its (class id, static-data key), loaded once from the
// static-data record and kept by the manager. Main thread only, like the factory tables.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "dErazud/object/obj_factory.h"
#include "dErazud/object/uobject_t.h"
#include "uCore/log/log.h"

template <class T, int a, unsigned b>
class object_manager : public obj_manager_base {
 public:
  using params_t = typename T::static_params;

  object_manager(uint32_t manager_id, uint32_t class_id) : m_manager_id(manager_id), m_class_id(class_id) {}

  // `args[0]`, when given, is the static-data key.
  void* create(const int* args) override {
    const uint32_t key = args ? uint32_t(args[0]) : 0u;
    auto* object = new uobject_t<T, a, b>(0);
    if (!object) return nullptr;
    object->_construct();
    object->sparams = static_data(key);
    object->on_load_static_data();
    return static_cast<uobject*>(object);
  }

  // The class parameters of the key, read from the record on first use.
  const params_t* static_data(uint32_t key) {
    auto found = m_cache.find(key);
    if (found != m_cache.end()) return found->second.get();
    auto params = std::make_unique<params_t>();
    params->class_id = m_class_id;
    params->key = key;
    ++m_loads;
    if (u_archive_ptr archive = load_sdata(m_manager_id, m_class_id, key)) {
      uint16_t version = 0;
      archive->r_u16(0, "version", version);
      params->load(*archive);
    } else {
      char path[1024];
      static_data_path(path, m_manager_id, m_class_id, key);
      log_printf("static data: '%s' is missing; the class keeps default parameters", path);
    }
    const params_t* out = params.get();
    m_cache.emplace(key, std::move(params));
    return out;
  }

  // Forgets the cached records for the next level; instances still alive keep theirs until the manager goes.
  void clear_cache() override {
    ++m_clears;
    for (auto& entry : m_cache) m_retired.push_back(std::move(entry.second));
    m_cache.clear();
  }

  unsigned loads() const { return m_loads; }
  unsigned clears() const { return m_clears; }

 private:
  uint32_t m_manager_id;
  uint32_t m_class_id;
  std::map<uint32_t, std::unique_ptr<params_t>> m_cache;
  std::vector<std::unique_ptr<params_t>> m_retired;
  unsigned m_loads = 0;
  unsigned m_clears = 0;
};
