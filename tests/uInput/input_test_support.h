// Shared by the input tests: a receiver that records every call as a line of text.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "uInput/manager/input_manager.h"

namespace input_test {

class recording_receiver final : public uinput::receiver {
 public:
  explicit recording_receiver(const char* name = "") : name_(name) {}

  void r_on_key_press(int action, int key, int modifiers, int repeat) override {
    add("press", action, key, modifiers, repeat);
  }
  void r_on_key_release(int action, int key, int modifiers, int repeat) override {
    add("release", action, key, modifiers, repeat);
  }
  void r_on_key_hold(int action, int key, int modifiers) override { add("hold", action, key, modifiers, 0); }
  void r_on_mouse_move(float dx, float dy, int wheel, int unused) override {
    char line[96];
    std::snprintf(line, sizeof line, "%smove %g %g %d %d", prefix().c_str(), dx, dy, wheel, unused);
    calls.push_back(line);
  }
  void r_on_pad(float lx, float ly, float rx, float ry, float lt, float rt, float a, float b) override {
    char line[160];
    std::snprintf(line, sizeof line, "%spad %g %g %g %g %g %g %g %g", prefix().c_str(), lx, ly, rx, ry, lt, rt, a,
                  b);
    calls.push_back(line);
  }
  void r_on_capture() override { calls.push_back(prefix() + "capture"); }
  void r_on_release() override { calls.push_back(prefix() + "lose"); }
  void r_on_gamepad_mode_changed() override { ++mode_changes; }

  // The calls whose line starts with `what` (after the name prefix).
  std::vector<std::string> only(const std::string& what) const {
    std::vector<std::string> out;
    for (const std::string& c : calls)
      if (c.compare(prefix().size(), what.size(), what) == 0) out.push_back(c);
    return out;
  }

  std::vector<std::string> calls;
  int mode_changes = 0;

 private:
  std::string prefix() const { return name_.empty() ? std::string() : name_ + ":"; }
  void add(const char* what, int action, int key, int modifiers, int repeat) {
    char line[96];
    std::snprintf(line, sizeof line, "%s%s a%d k%d m%d r%d", prefix().c_str(), what, action, key, modifiers, repeat);
    calls.push_back(line);
  }
  std::string name_;
};

// "press a29 k30 m0 r0" and the like.
inline std::string call(const char* what, int action, int key, int modifiers, int repeat = 0,
                        const char* name = "") {
  char line[96];
  std::snprintf(line, sizeof line, "%s%s%s a%d k%d m%d r%d", name, *name ? ":" : "", what, action, key, modifiers,
                repeat);
  return line;
}

}  // namespace input_test
