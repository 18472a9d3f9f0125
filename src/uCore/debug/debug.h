// Failure reports: a broken invariant of our own code, or a platform call that must not fail, ends the process with a
// report in the log.
//
// `debug::fail` formats an assertion report, `debug::error` a platform-call report; both hand it to `debug::backend`,
// which runs the before-break callbacks (a last chance to restore the screen and devices), adds the stop report to the
// log, flushes the log and ends the process with the exit status `debug::failure_exit_status`. Outside input never
// gets here: it is answered with a log line and a failure result.
//
// Threads: any thread may fail. The first failing thread takes the mutex "debug::backend" and never releases it, so a
// second one blocks until the process ends. The before-break list is guarded by an owner lock (re-entrant by thread);
// its callbacks run on the failing thread under "debug::backend".
#pragma once

#include "uCore/gtl/fast_delegate.h"
#include "uCore/strings/u_string.h"
#include "uCore/threading/threading.h"

namespace debug {

constexpr int failure_exit_status = 3;
constexpr unsigned report_size = 8192;  // bytes of an assertion or platform-call report
constexpr unsigned stop_size = 4096;    // bytes of the stop report

using before_break_cb = fastdelegate::FastDelegate<void()>;

[[noreturn]] void fail(const char* expression, const char* file, const char* function, int line);
[[noreturn]] void fail(const char* expression, const char* m1, const char* file, const char* function, int line);
[[noreturn]] void fail(const char* expression, const char* m1, const char* m2, const char* file, const char* function,
                       int line);
[[noreturn]] void fail(const char* expression, const char* m1, const char* m2, const char* m3, const char* file,
                       const char* function, int line);
[[noreturn]] void fail(const char* expression, const char* m1, const char* m2, const char* m3, const char* m4,
                       const char* file, const char* function, int line);
[[noreturn]] void fail(const char* expression, const char* m1, const char* m2, const char* m3, const char* m4,
                       const char* m5, const char* file, const char* function, int line);

// A platform call that failed with `code`.
[[noreturn]] void error(long code, const char* expression, const char* file, const char* function, int line, int = 0);
// The text of a platform error code: this platform has none, so it is empty.
u_string error2string(long code, int = 0);

// Runs the callbacks, logs the stop report and ends the process. The long form (with file, function and line) is used
// when all three are given (non-null, non-zero).
[[noreturn]] void backend(const char* reason, const char* file, const char* function, int line, int = 0);

// Builds the stop report into `out` (stop_size bytes) and returns it.
char* format_stop(char* out, const char* level, const char* reason, const char* file, const char* function, int line);

void add_on_before_break_cb(const before_break_cb& cb);
// Removes the first equal callback by putting the last one in its place (the order of the others is not kept).
void remove_on_before_break_cb(const before_break_cb& cb);

// The recursive mutex "debug::critical", for code that must not be interrupted by another thread's report.
threading::mutex& critical();

}  // namespace debug

// The name of the current level (at most 263 characters); the level code keeps it current.
extern char g_levelname[264];

// Assertions over our own invariants: on failure, a report with the expression (and messages) and the place.
#define R_ASSERT(expr)                                                    \
  do {                                                                    \
    if (!(expr)) ::debug::fail(#expr, __FILE__, __func__, __LINE__);      \
  } while (0)
#define R_ASSERT2(expr, message)                                                \
  do {                                                                          \
    if (!(expr)) ::debug::fail(#expr, (message), __FILE__, __func__, __LINE__); \
  } while (0)
#define R_ASSERT3(expr, message1, message2)                                                   \
  do {                                                                                        \
    if (!(expr)) ::debug::fail(#expr, (message1), (message2), __FILE__, __func__, __LINE__); \
  } while (0)
// Evaluates the expression in every build and asserts on its result.
#define VERIFY(expr) R_ASSERT(expr)
