// Inputs shared by the benchmarks: text-like bytes that compress the way content does, and a temporary folder that
// removes itself.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace bench {

// n bytes of words, blanks, digits and line ends from a fixed seed.
inline std::vector<uint8_t> text_bytes(size_t n) {
  static const char* const words[] = {"the",   "engine", "streams", "packets", "of",   "level",  "data",
                                      "while", "actors", "move",    "across",  "grid", "cover",  "player",
                                      "saves", "loads",  "quickly", "slowly",  "and",  "a",      "\n"};
  std::mt19937 rng(17);
  std::vector<uint8_t> b;
  b.reserve(n + 16);
  while (b.size() < n) {
    const char* w = words[rng() % std::size(words)];
    b.insert(b.end(), w, w + std::strlen(w));
    b.push_back(rng() % 7 == 0 ? uint8_t('0' + rng() % 10) : uint8_t(' '));
  }
  b.resize(n);
  return b;
}

class temp_folder {
 public:
  temp_folder() {
    char pattern[] = "/tmp/kovex_bench_XXXXXX";
    const char* made = mkdtemp(pattern);
    path = made ? made : "/tmp";
  }
  ~temp_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;
  std::string path;
};

}  // namespace bench
