#include "uCore/core/command_line.h"

#include <cstring>

namespace u_command_line {

namespace {

constexpr char bench_runs_suffix[] = " -bench_runs 2";

bool is_system_argument(const char* arg) { return std::strstr(arg, "-NS") || std::strstr(arg, "-psn"); }

// Writes the first `limit` kept arguments, each followed by one blank, lower-cased; returns the length. Stops before
// the first argument that would not fit in `max` characters; `written` receives the number of arguments written.
size_t write_arguments(char* out, size_t max, const char* const* args, size_t count, size_t limit, size_t& written) {
  size_t length = 0;
  written = 0;
  for (size_t i = 0; i < count && written < limit; ++i) {
    const char* arg = args[i] ? args[i] : "";
    if (is_system_argument(arg)) continue;
    const size_t arg_length = std::strlen(arg);
    if (arg_length + 1 > max - length) break;
    for (size_t k = 0; k < arg_length; ++k) {
      const char c = arg[k];
      out[length + k] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    length += arg_length;
    out[length++] = ' ';
    ++written;
  }
  out[length] = 0;
  return length;
}

}  // namespace

size_t compose(char* out, size_t out_size, const char* const* args, size_t count) {
  if (!out || out_size == 0) return 0;
  const size_t max = out_size - 1;
  size_t written = 0;
  size_t length = write_arguments(out, max, args, count, count, written);
  // Benchmark runs are repeated twice unless told otherwise; drop trailing arguments until the addition fits.
  while (std::strstr(out, "-benchmark") && !std::strstr(out, " -bench_runs ")) {
    const size_t suffix_length = sizeof(bench_runs_suffix) - 1;
    if (length + suffix_length <= max) {
      std::memcpy(out + length, bench_runs_suffix, suffix_length + 1);
      length += suffix_length;
      break;
    }
    length = write_arguments(out, max, args, count, written - 1, written);
  }
  return length;
}

char* option_word(const char* command_line, const char* option, char* out, size_t out_size) {
  if (!out || out_size == 0) return out;
  out[0] = 0;
  if (!command_line || !option) return out;
  const char* found = std::strstr(command_line, option);
  if (!found) return out;
  const char* word = found + std::strlen(option);
  while (*word == ' ') ++word;
  size_t length = 0;
  while (word[length] && word[length] != ' ') ++length;
  if (length > out_size - 1) length = out_size - 1;
  // Trim the other white space (tabs and control characters) that a blank split leaves in the word.
  size_t begin = 0;
  while (begin < length && static_cast<unsigned char>(word[begin]) <= 32) ++begin;
  while (length > begin && static_cast<unsigned char>(word[length - 1]) <= 32) --length;
  std::memcpy(out, word + begin, length - begin);
  out[length - begin] = 0;
  return out;
}

}  // namespace u_command_line
