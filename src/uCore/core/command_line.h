// The rules by which the engine's command line is made from the process's arguments, and the readers of option words.
//
// The command line is one text: every argument in order (program path first) followed by one blank, the system's own
// arguments (those containing "-NS" or "-psn") left out, letters A to Z lower-cased, at most 4,095 characters. Code
// finds its options with strstr on it. `u_core::params()` reads the arguments from the OS once and applies these rules;
// they are kept here as pure functions over an argument list. Any thread.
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

}  // namespace u_command_line
