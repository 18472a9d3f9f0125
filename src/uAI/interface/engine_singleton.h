// The AI library, as the engine reaches it: the engine creates the library's singleton first when it is created.
#pragma once

class uobject;
namespace ground {
struct pos;
}

// The path-finding kit's objects as the engine holds them: a movement shape, a set of obstacles, an agent on the
// navigation mesh (which carries the entity as its user pointer) and the mesh that places agents.
class iShape;
class iObstacleSet;
class iAgent {
 public:
  virtual void set_user_pointer(void* user) = 0;

 protected:
  ~iAgent() = default;
};
class iMesh {
 public:
  // An agent of the shape at the position, or null when the mesh cannot place one there.
  virtual iAgent* placeAgent(iShape* shape, const ground::pos& position) = 0;

 protected:
  ~iMesh() = default;
};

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
  // The movement or path-finding shape of an inner shape type; null for none.
  iShape* get_shape(unsigned index);
  // A new, empty obstacle set.
  iObstacleSet* create_os();
  // An agent placed for an entity joins the AI.
  void register_agent_create(iAgent* agent);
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
