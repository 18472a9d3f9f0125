// The log: the most recent lines of text, kept in memory as interned strings and handed to the registered sinks.
//
// One `logger` exists, made on the first call of any log operation and destroyed at exit. It keeps the last 256 lines
// (oldest first), does not keep a line equal to the one before it, and calls every sink with every line, repeats
// included. The log writes no file: it only records the file name that `log_create` chooses, for sinks to use. With
// "-logflush" on the command line the `flusher` sink copies every line to stderr.
//
// Threads: every operation may be called from any thread. The recursive mutex "log" guards the history, the sink list
// and the file name; sinks run outside it, so a sink may log or take the log lock itself. The console reads the
// history between `log_lock()` and `log_unlock()`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "uCore/containers/u_vector.h"
#include "uCore/strings/str_shared.h"
#include "uCore/threading/threading.h"

// A sink: receives the text of every line added to the log.
using log_callback = void (*)(const char* text);

class logger {
 public:
  static constexpr uint32_t history_size = 256;
  static constexpr size_t file_name_size = 260;  // 259 characters and a terminator

  logger();
  ~logger();
  logger(const logger&) = delete;
  logger& operator=(const logger&) = delete;

  // Keeps the text as the newest line (unless it repeats the newest one) and hands it to every sink.
  void add(const char* text);

  threading::mutex lock;                 // "log": guards everything below
  bool force = false;                    // "-forcelog " is on the command line
  char file_name[file_name_size] = {};   // empty until log_create
  u_vector32<str_shared> history;        // oldest line first
  u_vector16<log_callback> sinks;        // in order of registration
};

// The one logger, made on first use.
logger& log_instance();

// Adds the text as one line, unchanged.
void add_one(const char* text);
// Cuts the text into lines (ends at "\n", "\r", "\r\n" and after slog_line_max characters) and adds each; a line that
// is empty at a line end is added as " "; the piece after the last end is added as it is, also when empty.
void slog(const char* text);

// Formats a text (at most 4,095 characters) and adds it as slog does.
void log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
constexpr size_t slog_line_max = 4074;
// Terminates the buffer at `length`, adds it as one line (" " when empty) and sets `length` to 0. The buffer must
// hold at least length + 1 and at least 2 bytes.
void slog_flush(char* buffer, uint32_t& length);

// Chooses the log file name (when flag is 0) and registers `flusher` when "-logflush" is on the command line.
void log_create(int flag);
// The log file name for a command line and the core's names: the word after "-logpath" (cut to out_size - 1
// characters), else "logs/" + application + "_" + user + ".log". Returns `out`.
char* log_file_name_for(const char* command_line, const char* application, const char* user, char* out,
                        size_t out_size);

void log_add_callback(log_callback fn);
void log_rem_callback(log_callback fn);  // removes the first equal sink, keeping the order of the others
void log_clear_callbacks();

void log_lock();
void log_unlock();
// The history; read it only between log_lock() and log_unlock().
const u_vector32<str_shared>& log_file();

// Returns the log file name. The log keeps nothing to flush.
const char* log_flush(int);
void log_flush_gm();
// The sink that "-logflush" registers: writes the line and a line feed to stderr.
void flusher(const char* text);
void debug_output(const char* text);
