// The rules by which the engine's command line is made from the process's arguments, and the readers of option words.
//
// The command line is one text: every argument in order (program path first) followed by one blank, the system's own
// arguments (those containing "-NS" or "-psn") left out, letters A to Z lower-cased, at most 4,095 characters. Code
// finds its options with strstr on it. `u_core::params()` reads the arguments from the OS once and applies these rules;
// they are kept here as pure functions over an argument list. Any thread. The content folder is chosen from the raw
// arguments, before these rules: `process_arguments` reads them from the OS for both.
#pragma once

#include <cstddef>

namespace u_command_line {

constexpr size_t max_length = 4095;  // characters, without the terminator

// Writes the command line made from `args[0 .. count)` into `out` (out_size bytes, at most out_size - 1 characters)
// and returns its length. An argument that does not fit ends the line there, so arguments are never cut in half.
// A line with "-benchmark" but without " -bench_runs " gains " -bench_runs 2" (trailing arguments give way to it).
size_t compose(char* out, size_t out_size, const char* const* args, size_t count);

// The first blank-delimited word after the first `option` in `command_line`, cut to out_size - 1 characters and
// trimmed of white space; empty when the option or its word is absent. Returns `out`.
char* option_word(const char* command_line, const char* option, char* out, size_t out_size);

// The arguments in `size` bytes of zero-separated text, as the OS keeps them (`data[size]` must be 0, so the last
// argument may lack its own zero): returns how many there are and stores the start of each of the first `capacity` in
// `args` (null: only counts).
size_t split_arguments(const char* data, size_t size, const char** args, size_t capacity);

// This process's raw arguments (program path first), read from /proc/self/cmdline when made and held on the engine
// heap until it goes. No arguments when they cannot be read. Belongs to the thread that made it.
class process_arguments {
 public:
  process_arguments();
  ~process_arguments();
  process_arguments(const process_arguments&) = delete;
  process_arguments& operator=(const process_arguments&) = delete;

  const char* const* args() const { return args_ ? args_ : &none_; }
  size_t count() const { return count_; }

 private:
  static inline const char* const none_ = nullptr;
  char* data_ = nullptr;
  const char** args_ = nullptr;
  size_t count_ = 0;
};

}  // namespace u_command_line
