#include "uCore/log/log.h"

#include <cstdarg>
#include <cstdio>

#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "uCore/core/command_line.h"
#include "uCore/core/u_core.h"
#include "uCore/memory/u_memory.h"

namespace {

// Where log_create builds the file name before it is copied into the logger; written only by log_create, which the
// core's start-up calls on the main thread.
char log_fname[logger::file_name_size];

// Set when the logger has been destroyed at exit: lines logged by later exit code are dropped instead of reaching a
// dead object.
std::atomic<bool> g_log_destroyed{false};

// Sink lists up to this long are copied to the stack for a call; longer ones to a heap block.
constexpr uint32_t inline_sink_copy = 32;

}  // namespace

logger::logger() {
  force = std::strstr(u_core::params(), "-forcelog ") != nullptr;
  history.reserve(history_size);
}

logger::~logger() { g_log_destroyed.store(true, std::memory_order_release); }

void logger::add(const char* text) {
  log_callback inline_copy[inline_sink_copy];
  log_callback* copy = inline_copy;
  uint32_t sink_count = 0;

  lock.lock();
  if (history.size() >= history_size) history.erase(0);
  str_shared line(text);
  if (history.size() == 0 || !(history[history.size() - 1] == line)) history.push_back(std::move(line));
  // The sinks run outside the lock, so they are called from a copy: a sink added or removed meanwhile cannot move the
  // list under the caller.
  sink_count = sinks.size();
  if (sink_count > inline_sink_copy) {
    copy = static_cast<log_callback*>(
        memory()->main_realloc(nullptr, sink_count * sizeof(log_callback), alignof(log_callback), "log", false));
    if (!copy) {
      copy = inline_copy;
      sink_count = inline_sink_copy;
    }
  }
  for (uint32_t i = 0; i < sink_count; ++i) copy[i] = sinks[i];
  lock.unlock();

  const char* sink_text = text ? text : "";
  for (uint32_t i = 0; i < sink_count; ++i) copy[i](sink_text);
  if (copy != inline_copy) memory()->main_realloc(copy, 0, alignof(log_callback), "log", false);
}

logger& log_instance() {
  static logger instance;
  return instance;
}

void add_one(const char* text) {
  if (g_log_destroyed.load(std::memory_order_acquire)) return;
  log_instance().add(text);
}

void slog(const char* text) {
  if (!text) return;
  char line[slog_line_max + 1];
  size_t length = 0;
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    if (c == '\r' || c == '\n') {
      if (c == '\r' && p[1] == '\n') ++p;  // "\r\n" is one line end
      if (length == 0) {
        add_one(" ");
      } else {
        line[length] = 0;
        add_one(line);
        length = 0;
      }
      continue;
    }
    line[length++] = c;
    if (length == slog_line_max) {
      line[length] = 0;
      add_one(line);
      length = 0;
    }
  }
  line[length] = 0;
  add_one(line);
}

void slog_flush(char* buffer, uint32_t& length) {
  if (!buffer) {
    length = 0;
    return;
  }
  buffer[length] = 0;
  if (length == 0) {
    buffer[0] = ' ';
    buffer[1] = 0;
  }
  add_one(buffer);
  length = 0;
}

char* log_file_name_for(const char* command_line, const char* application, const char* user, char* out,
                        size_t out_size) {
  if (!out || out_size == 0) return out;
  u_command_line::option_word(command_line, "-logpath", out, out_size);
  if (!out[0]) std::snprintf(out, out_size, "logs/%s_%s.log", application ? application : "", user ? user : "");
  return out;
}

void log_create(int flag) {
  logger& log = log_instance();
  const char* command_line = u_core::params();
  if (flag == 0) {
    log_file_name_for(command_line, core.application_name.c_str(), core.user_name.c_str(), log_fname,
                      sizeof(log_fname));
    threading::scoped_lock<threading::mutex> guard(log.lock);
    std::memcpy(log.file_name, log_fname, sizeof(log.file_name));
  }
  if (std::strstr(command_line, "-logflush")) {
    threading::scoped_lock<threading::mutex> guard(log.lock);
    bool registered = false;
    for (uint32_t i = 0; i < log.sinks.size(); ++i) registered = registered || log.sinks[i] == &flusher;
    if (!registered) log.sinks.push_back(&flusher);
  }
}

void log_add_callback(log_callback fn) {
  if (g_log_destroyed.load(std::memory_order_acquire)) return;
  logger& log = log_instance();
  threading::scoped_lock<threading::mutex> guard(log.lock);
  log.sinks.push_back(fn);
}

void log_rem_callback(log_callback fn) {
  if (g_log_destroyed.load(std::memory_order_acquire)) return;
  logger& log = log_instance();
  threading::scoped_lock<threading::mutex> guard(log.lock);
  for (uint32_t i = 0; i < log.sinks.size(); ++i) {
    if (log.sinks[i] == fn) {
      log.sinks.erase(i);
      return;
    }
  }
}

void log_clear_callbacks() {
  if (g_log_destroyed.load(std::memory_order_acquire)) return;
  logger& log = log_instance();
  threading::scoped_lock<threading::mutex> guard(log.lock);
  log.sinks.clear(true);
}

void log_lock() { log_instance().lock.lock(); }
void log_unlock() { log_instance().lock.unlock(); }
const u_vector32<str_shared>& log_file() { return log_instance().history; }

const char* log_flush(int) { return g_log_destroyed.load(std::memory_order_acquire) ? "" : log_instance().file_name; }
void log_flush_gm() { log_instance(); }
void debug_output(const char*) { log_instance(); }

void flusher(const char* text) {
  if (!text) text = "";
  iovec parts[2] = {{const_cast<char*>(text), std::strlen(text)}, {const_cast<char*>("\n"), 1}};
  // One writev per line keeps the lines of different threads apart; a short write is finished piece by piece.
  size_t remaining = parts[0].iov_len + 1;
  while (remaining) {
    const ssize_t written = ::writev(STDERR_FILENO, parts, 2);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    remaining -= static_cast<size_t>(written);
    size_t skip = static_cast<size_t>(written);
    for (iovec& part : parts) {
      const size_t n = skip < part.iov_len ? skip : part.iov_len;
      part.iov_base = static_cast<char*>(part.iov_base) + n;
      part.iov_len -= n;
      skip -= n;
    }
  }
}

void log_printf(const char* format, ...) {
  char line[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  slog(line);
}
