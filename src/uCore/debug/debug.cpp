#include "uCore/debug/debug.h"

#include <unistd.h>

#include <cstdio>
#include <new>

#include "uCore/containers/u_vector.h"
#include "uCore/log/log.h"

char g_levelname[264] = {};

namespace debug {

namespace {

// The report state lives in storage that is never destroyed, so a report made while static objects are being
// destroyed at exit still finds its locks.
struct report_state {
  threading::mutex critical_lock{"debug::critical"};
  threading::mutex backend_lock{"debug::backend"};  // taken by the failing thread and never released
  threading::owner_lock callbacks_lock;             // guards callbacks
  u_vector16<before_break_cb> callbacks;            // in order of registration
  bool reporting = false;                           // a report is under way; guarded by backend_lock
};

report_state& state() {
  alignas(report_state) static unsigned char storage[sizeof(report_state)];
  static report_state* const instance = new (storage) report_state();
  return *instance;
}

// Reports the assertion text, with a null message shown as an empty one.
[[noreturn]] void fail_with(const char* expression, const char* const* messages, int count, const char* file,
                            const char* function, int line) {
  char report[report_size];
  const char* m[5];
  for (int i = 0; i < 5; ++i) m[i] = i < count && messages[i] ? messages[i] : "";
  const char* e = expression ? expression : "";
  switch (count) {
    case 0:
      std::snprintf(report, sizeof(report), "*** Assertion failed ***\nExpression: %s\n", e);
      break;
    case 1:
      std::snprintf(report, sizeof(report), "*** Assertion failed ***\nExpression: %s\n%s", e, m[0]);
      break;
    case 2:
      std::snprintf(report, sizeof(report), "*** Assertion failed ***\nExpression: %s\n%s\n%s", e, m[0], m[1]);
      break;
    case 3:
      std::snprintf(report, sizeof(report), "*** Assertion failed ***\nExpression: %s\n%s\n%s\n%s", e, m[0], m[1],
                    m[2]);
      break;
    case 4:
      std::snprintf(report, sizeof(report), "*** Assertion failed ***\nExpression: %s\n%s\n%s\n%s\n%s", e, m[0], m[1],
                    m[2], m[3]);
      break;
    default:
      std::snprintf(report, sizeof(report), "*** Assertion failed ***\nExpression: %s\n%s\n%s\n%s\n%s\n%s", e, m[0],
                    m[1], m[2], m[3], m[4]);
      break;
  }
  backend(report, file, function, line);
}

}  // namespace

threading::mutex& critical() { return state().critical_lock; }

void fail(const char* expression, const char* file, const char* function, int line) {
  fail_with(expression, nullptr, 0, file, function, line);
}
void fail(const char* expression, const char* m1, const char* file, const char* function, int line) {
  const char* m[] = {m1};
  fail_with(expression, m, 1, file, function, line);
}
void fail(const char* expression, const char* m1, const char* m2, const char* file, const char* function, int line) {
  const char* m[] = {m1, m2};
  fail_with(expression, m, 2, file, function, line);
}
void fail(const char* expression, const char* m1, const char* m2, const char* m3, const char* file,
          const char* function, int line) {
  const char* m[] = {m1, m2, m3};
  fail_with(expression, m, 3, file, function, line);
}
void fail(const char* expression, const char* m1, const char* m2, const char* m3, const char* m4, const char* file,
          const char* function, int line) {
  const char* m[] = {m1, m2, m3, m4};
  fail_with(expression, m, 4, file, function, line);
}
void fail(const char* expression, const char* m1, const char* m2, const char* m3, const char* m4, const char* m5,
          const char* file, const char* function, int line) {
  const char* m[] = {m1, m2, m3, m4, m5};
  fail_with(expression, m, 5, file, function, line);
}

void error(long code, const char* expression, const char* file, const char* function, int line, int) {
  char report[report_size];
  const u_string text = error2string(code);
  std::snprintf(report, sizeof(report), "*** API-failure ***\n%s\nExpression: %s", text.c_str(),
                expression ? expression : "");
  backend(report, file, function, line);
}

u_string error2string(long, int) { return u_string(); }

char* format_stop(char* out, const char* level, const char* reason, const char* file, const char* function,
                  int line) {
  const char* name = level ? level : "";
  if (!reason) reason = "";
  if (file && function && line)
    std::snprintf(out, stop_size, "! [STOP] level '%.263s' file '%s', function '%s', line %d.\n***Reason***: %s", name,
                  file, function, line, reason);
  else
    std::snprintf(out, stop_size, "! [STOP] level '%.263s'.\n***Reason***: %s", name, reason);
  return out;
}

void backend(const char* reason, const char* file, const char* function, int line, int) {
  report_state& s = state();
  s.backend_lock.lock();
  // A callback that fails itself comes back here on the same thread: its report skips the callbacks.
  if (!s.reporting) {
    s.reporting = true;
    threading::owner_lock_guard guard(s.callbacks_lock);
    for (uint32_t i = 0; i < s.callbacks.size(); ++i) {
      const before_break_cb cb = s.callbacks[i];
      if (cb) cb();
    }
  }
  char stop[stop_size];
  format_stop(stop, g_levelname, reason, file, function, line);
  slog(stop);
  log_flush(0);
  _exit(failure_exit_status);
}

void add_on_before_break_cb(const before_break_cb& cb) {
  report_state& s = state();
  threading::owner_lock_guard guard(s.callbacks_lock);
  s.callbacks.push_back(cb);
}

void remove_on_before_break_cb(const before_break_cb& cb) {
  report_state& s = state();
  threading::owner_lock_guard guard(s.callbacks_lock);
  const uint32_t count = s.callbacks.size();
  for (uint32_t i = 0; i < count; ++i) {
    if (s.callbacks[i] == cb) {
      s.callbacks[i] = s.callbacks[count - 1];
      s.callbacks.erase(count - 1);
      return;
    }
  }
}

}  // namespace debug
