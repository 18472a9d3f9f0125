// Inputs shared by the benchmarks: text-like bytes that compress the way content does, and the tests' temporary folder
// that removes itself.
#pragma once

#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/temp_folder.h"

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

using test_support::temp_folder;

}  // namespace bench
