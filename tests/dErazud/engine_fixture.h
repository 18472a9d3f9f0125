// Shared by the start-up and frame tests: a recorder of stand-in calls and recording console commands.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "dErazud/console/console.h"
#include "dErazud/standins/standins.h"
#include "uCore/log/log.h"

namespace engine_test {

// Every stand-in call, and every recording command's run, in the order they happened (any thread).
class call_log {
 public:
  static call_log& instance() {
    static call_log log;
    return log;
  }
  static void observe(const char* call) { instance().add(call); }

  void add(const std::string& call) {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(call);
  }
  void clear() {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.clear();
  }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }
  // The calls that are in `names`, in order.
  std::vector<std::string> only(const std::vector<std::string>& names) const {
    std::vector<std::string> out;
    for (const std::string& c : calls())
      if (std::find(names.begin(), names.end(), c) != names.end()) out.push_back(c);
    return out;
  }
  size_t count(const std::string& name) const {
    const std::vector<std::string> all = calls();
    return static_cast<size_t>(std::count(all.begin(), all.end(), name));
  }

 private:
  mutable std::mutex lock_;  // guards calls_
  std::vector<std::string> calls_;
};

// Installs the recorder for the life of the object.
class recording_scope {
 public:
  recording_scope() {
    call_log::instance().clear();
    standins::set_observer(&call_log::observe);
  }
  ~recording_scope() { standins::set_observer(nullptr); }
};

// Shutdown deletes the console and clears the log's sinks. Other tests of this binary rely on the commands that
// source files registered before main and on their sinks, so a start-up test keeps them: the commands registered and
// the sinks when the keeper is made come back when it restores.
class global_state_keeper {
 public:
  global_state_keeper() {
    console()->enumerate(fastdelegate::FastDelegate<void(uconsole::command*)>(this, &global_state_keeper::keep));
    logger& log = log_instance();
    threading::scoped_lock<threading::mutex> guard(log.lock);
    for (size_t i = 0; i < log.sinks.size(); ++i) sinks_.push_back(log.sinks[i]);
  }
  void restore() {
    for (uconsole::command* c : commands_) console()->command_add(c);
    for (log_callback sink : sinks_) {
      log_rem_callback(sink);
      log_add_callback(sink);
    }
  }

 private:
  void keep(uconsole::command* c) { commands_.push_back(c); }

  std::vector<uconsole::command*> commands_;
  std::vector<log_callback> sinks_;
};

// A console command that records "cmd:<name> <args>" (or "cmd:<name>" for bare text) in the call log.
class recording_command final : public uconsole::command {
 public:
  explicit recording_command(const char* name) : command(name, uconsole::cf_enabled | uconsole::cf_no_args) {}
  void execute(const char* args) override {
    std::string line = std::string("cmd:") + name;
    if (args && *args) line += std::string(" ") + args;
    call_log::instance().add(line);
  }
};

// The calls in `log` that begin with "cmd:".
inline std::vector<std::string> commands_of(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const std::string& c : log)
    if (c.rfind("cmd:", 0) == 0) out.push_back(c);
  return out;
}

}  // namespace engine_test
