// Profiling intervals around host work: markers that cost nothing while no tracer is attached.
#pragma once

#include <cstdint>

class u_os_signpost {
 public:
  // Opens an interval named `name` with a text; returns its id (never 0).
  uint64_t begin(const char* name, const char* text) {
    (void)name;
    (void)text;
    return ++last_id_;
  }
  // Closes the interval `id`.
  void end(const char* name, uint64_t id) {
    (void)name;
    (void)id;
  }

 private:
  uint64_t last_id_ = 0;
};
