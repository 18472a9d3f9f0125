// Shared by the start-up and frame tests: a recorder of stand-in calls, a watcher that turns changes of engine-wide
// state into entries of that record, recording console commands and recording doubles of the input manager and the
// spatial database.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "dErazud/console/console.h"
#include "dErazud/standins/standins.h"
#include "uCollision/spatial/spatial_db.h"
#include "uCore/debug/trace.h"
#include "uCore/log/log.h"
#include "uInput/manager/input_manager_core.h"

namespace engine_test {

// Every stand-in call, every trace point of the engine's own code and every recording command's run, in the order they
// happened (any thread).
//
// A watcher, when one is set, runs before each entry added on the thread that set it and may append entries of its
// own first: a change of state it sees lands between the last call before the change and the first one after it.
class call_log {
 public:
  using watcher = std::function<void(std::vector<std::string>& out)>;

  static call_log& instance() {
    static call_log log;
    return log;
  }
  static void observe(const char* call) { instance().add(call); }

  void add(const std::string& call) {
    std::vector<std::string> seen;
    if (watcher_ && pthread_equal(pthread_self(), watcher_thread_)) watcher_(seen);
    std::lock_guard<std::mutex> guard(lock_);
    for (std::string& s : seen) calls_.push_back(std::move(s));
    calls_.push_back(call);
  }
  // Set and cleared on one thread, while no other thread adds entries or between frames.
  void set_watcher(watcher w) {
    watcher_ = std::move(w);
    watcher_thread_ = pthread_self();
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
  std::vector<std::string> only(const std::vector<std::string>& names) const { return only_of(calls(), names); }
  static std::vector<std::string> only_of(const std::vector<std::string>& calls,
                                          const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& c : calls)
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
  watcher watcher_;            // run only on watcher_thread_
  pthread_t watcher_thread_{};
};

// Reports a pointer's appearance and disappearance as "<name> created" and "<name> gone" (a change from one non-null
// value to another as "<name> replaced"). Owns nothing; `read` is called on the watching thread only.
class pointer_watch {
 public:
  pointer_watch(std::string name, std::function<const void*()> read)
      : name_(std::move(name)), read_(std::move(read)), last_(read_()) {}
  void check(std::vector<std::string>& out) {
    const void* now = read_();
    if (now == last_) return;
    out.push_back(name_ + (!now ? " gone" : last_ ? " replaced" : " created"));
    last_ = now;
  }

 private:
  std::string name_;
  std::function<const void*()> read_;
  const void* last_;
};

// Installs the recorder as the stand-ins' observer and the tracer for the life of the object.
class recording_scope {
 public:
  recording_scope() {
    call_log::instance().clear();
    standins::set_observer(&call_log::observe);
    debug::set_tracer(&call_log::observe);
  }
  ~recording_scope() {
    debug::set_tracer(nullptr);
    standins::set_observer(nullptr);
  }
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

// Checks that both calls were recorded and that the first `first` came before the first `then`.
inline void expect_before(const std::vector<std::string>& calls, const std::string& first, const std::string& then) {
  const auto a = std::find(calls.begin(), calls.end(), first);
  const auto b = std::find(calls.begin(), calls.end(), then);
  if (a == calls.end() || b == calls.end()) {
    ADD_FAILURE() << (a == calls.end() ? first : then) << " was never recorded";
    return;
  }
  EXPECT_LT(a, b) << first << " must come before " << then;
}

// The calls in `log` that begin with "cmd:".
inline std::vector<std::string> commands_of(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const std::string& c : log)
    if (c.rfind("cmd:", 0) == 0) out.push_back(c);
  return out;
}

// The input manager's own logic with its frame step, pause and activation calls recorded as "input.update",
// "input.pause(<0|1>)", "input.on_app_activate" and "input.on_app_deactivate". Installed through `g_input`.
class recording_input final : public uinput::cinput_manager_core {
 public:
  recording_input() {
    uinput::configuration config{{1, 1, 1, 1}};
    _initialize(&config);
  }
  int update(int* result) override {
    call_log::instance().add("input.update");
    return cinput_manager_core::update(result);
  }
  void pause(int paused) override {
    call_log::instance().add(std::string("input.pause(") + std::to_string(paused) + ")");
    cinput_manager_core::pause(paused);
  }
  void on_app_activate() override {
    call_log::instance().add("input.on_app_activate");
    cinput_manager_core::on_app_activate();
  }
  void on_app_deactivate() override {
    call_log::instance().add("input.on_app_deactivate");
    cinput_manager_core::on_app_deactivate();
  }
};

// A working spatial database whose commits are recorded as "spatial.commit". Installed through `g_spatial_space`.
class recording_spatial final : public uSpatialDB {
 public:
  void commit() override {
    call_log::instance().add("spatial.commit");
    uSpatialDB::commit();
  }
};

}  // namespace engine_test
