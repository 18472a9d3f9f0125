// The command line: the engine's one line made from the process's arguments, and the option words read from it.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "uCore/core/command_line.h"

using fuzz_support::bytes;

namespace {

const char* const options[] = {"-content", "-quit_after_frames", "-bench_runs", "-benchmark", "-", ""};

bytes arguments(std::initializer_list<const char*> args) {
  bytes out;
  for (const char* a : args) {
    out.insert(out.end(), a, a + std::strlen(a));
    out.push_back(0);
  }
  return out;
}

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  sink.add("content_and_frames", arguments({"/opt/game/kovexfendra", "-content", "/data/Content", "-quit_after_frames",
                                            "300", "-logflush"}));
  sink.add("benchmark", arguments({"game", "-benchmark", "-NSDocumentRevisionsDebugMode", "YES", "-psn_0_1234"}));
  sink.add("blanks", arguments({"game", "  -content   \t spaced  ", ""}));
}

// Input: the arguments, each ended by a zero byte (the last one need not be).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(char(data[i]));
    }
  }
  if (!current.empty()) args.push_back(current);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());

  // The core's buffer, and one too small for most lines.
  std::vector<char> line(u_command_line::max_length + 1);
  u_command_line::compose(line.data(), line.size(), argv.data(), argv.size());
  char small[24];
  u_command_line::compose(small, sizeof(small), argv.data(), argv.size());
  for (const char* option : options) {
    char word[64];
    u_command_line::option_word(line.data(), option, word, sizeof(word));
    char tiny[2];
    u_command_line::option_word(line.data(), option, tiny, sizeof(tiny));
  }
  return 0;
}
