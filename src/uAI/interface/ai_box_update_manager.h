// The AI's deferred box updates: a queue of update delegates run by the AI. The game object makes it empty when it is
// constructed and deletes it when it is destroyed (main thread); `add` may be called from any thread.
#pragma once

#include "uCore/gtl/fast_delegate.h"

class ai_box_update_manager {
 public:
  ai_box_update_manager();
  virtual ~ai_box_update_manager();
  // Queues an update.
  virtual void add(const fastdelegate::FastDelegate<void()>& update);
};
