// The engine's system UI: the system message, the popup message and the storage icon.
//
// All three are members of the engine object. The storage icon is updated once per serial part on the primary thread;
// the engine destroys all of them when it is destroyed.
#pragma once

#include <atomic>
#include <cstdint>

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
  // Lock count += delta (the save paths lock with +1 before writing and -1 after); the end time it set, or 0.
  uint32_t lock(int delta);
  int32_t lock_count() const { return lock_count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> lock_count_{0};  // writers of save data in progress; changed from any thread
};
