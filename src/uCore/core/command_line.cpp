#include "uCore/core/command_line.h"

#include <cstring>

#include "uCore/core/proc_file.h"
#include "uCore/memory/u_memory.h"
#include "uCore/strings/sz_helpers.h"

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
    sz_lower_ascii(out + length, arg, arg_length);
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

size_t split_arguments(const char* data, size_t size, const char** args, size_t capacity) {
  size_t n = 0;
  for (size_t i = 0; i < size; ++n) {
    if (args && n < capacity) args[n] = data + i;
    i += std::strlen(data + i) + 1;
  }
  return n;
}

process_arguments::process_arguments() {
  size_t size = 0;
  data_ = read_proc_file("/proc/self/cmdline", size, 4096, "cmdline");
  if (!data_) return;  // unreadable: no arguments
  const size_t count = split_arguments(data_, size, nullptr, 0);
  args_ = static_cast<const char**>(
      memory()->main_realloc(nullptr, (count + 1) * sizeof(char*), alignof(char*), "cmdline", false));
  if (args_) count_ = split_arguments(data_, size, args_, count);
}

process_arguments::~process_arguments() {
  if (args_) memory()->main_realloc(args_, 0, alignof(char*), "cmdline", false);
  if (data_) memory()->main_realloc(data_, 0, 1, "cmdline", false);
}

}  // namespace u_command_line
