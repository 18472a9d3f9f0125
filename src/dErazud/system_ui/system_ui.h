// The engine's system UI: the system message, the popup message and the storage icon.
//
// All three are members of the engine object. The storage icon is updated once per serial part on the primary thread;
// the engine destroys all of them when it is destroyed.
#pragma once

class system_message {
 public:
  void destroy();
};

class popup_message {
 public:
  void destroy();
};

class storage_icon {
 public:
  void update();
  void destroy();
};
