// The AI library, as the engine reaches it: the engine creates the library's singleton first when it is created.
#pragma once

class uobject;

namespace uai {

class engine_singleton {
 public:
  // The singleton, made on the first call (main thread, start-up).
  static engine_singleton* instance();
  // An entity's spawn data was unloaded: the AI forgets it.
  void on_object_unload(uobject* entity);
  // Path-finding objects handed over for destruction at the AI's next safe point.
  void register_os_destroy(void* obstacle_set);
  void register_agent_destroy(void* agent);
  // A path-finding agent an entity placed on the navigation mesh: the AI starts driving it.
  void register_agent_create(void* agent);
};

// The AI server: sets the AI's debug options (options 0 and 1 are the vision-feeling displays).
class server {
 public:
  virtual void set_debug_option(const int* option, const float* value) = 0;
  virtual ~server() = default;
};

}  // namespace uai

// The AI server, or null before it exists.
extern uai::server* g_uai_server;
