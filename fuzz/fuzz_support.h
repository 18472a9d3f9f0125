// Fuzz targets: one libFuzzer binary per reader of outside input, each fed bytes shaped like the files, packages,
// scripts or command lines the reader meets in the field.
//
// Every target is seeded from the project's own writers: run with ENGINE_FUZZ_SEEDS=<folder> in the environment, a
// target writes its seed inputs into that folder and exits instead of fuzzing (scripts/fuzz.sh does this before each
// run). Readers that only read OS files get the input written into a scratch folder of the process, which is removed
// at exit. Targets never fix what they find: a crash, hang or out-of-memory report is a fault of the reader.
//
// Threads: libFuzzer runs one input at a time on one thread; nothing here is shared between threads.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzz_support {

using bytes = std::vector<uint8_t>;

inline bool write_file(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}
inline bool write_file(const std::string& path, const bytes& b) { return write_file(path, b.data(), b.size()); }

// The process's scratch folder (made on first use, removed at exit); ends with '/'. Kept on the heap for the life of
// the process, so that the removal at exit still finds it.
inline const std::string& scratch_folder() {
  static const std::string* const folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/engine_fuzz_XXXXXX";
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    const char* made = mkdtemp(text.data());
    if (!made) {
      std::fprintf(stderr, "fuzz: no scratch folder under %s\n", pattern.c_str());
      std::abort();
    }
    const std::string* kept = new std::string(std::string(made) + "/");
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_folder(), ignored);
    });
    return kept;
  }();
  return *folder;
}

// Seeds are written as <folder>/<name>.
class seed_sink {
 public:
  explicit seed_sink(std::string folder) : folder_(std::move(folder)) {}
  void add(const char* name, const bytes& b) {
    if (!write_file(folder_ + "/" + name, b)) std::fprintf(stderr, "fuzz: cannot write seed %s\n", name);
  }
  void add(const char* name, const std::string& text) { add(name, bytes(text.begin(), text.end())); }

 private:
  std::string folder_;
};

// Writes the target's seeds and exits when ENGINE_FUZZ_SEEDS names a folder; else returns 0 for libFuzzer.
inline int seeds_mode(void (*write_seeds)(seed_sink&)) {
  const char* folder = std::getenv("ENGINE_FUZZ_SEEDS");
  if (!folder || !*folder) return 0;
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  seed_sink sink(folder);
  write_seeds(sink);
  std::exit(0);
}

// Little-endian pieces for seeds and splitting inputs.
inline void put_u32(bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
inline uint32_t get_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline bytes cat(const bytes& a, const bytes& b) {
  bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}
// Two inputs in one: u32 length of the first, the first, the second (a short or oversized length gives all to the
// first).
inline bytes pair_of(const bytes& first, const bytes& second) {
  bytes out;
  put_u32(out, uint32_t(first.size()));
  return cat(cat(out, first), second);
}
inline void split_pair(const uint8_t* data, size_t size, bytes& first, bytes& second) {
  if (size < 4) {
    first.assign(data, data + size);
    second.clear();
    return;
  }
  const size_t n = get_u32(data);
  const size_t rest = size - 4;
  const size_t cut = n <= rest ? n : rest;
  first.assign(data + 4, data + 4 + cut);
  second.assign(data + 4 + cut, data + size);
}

// A pair input (split_pair) written into the scratch folder as a content root's base package index and its first
// patch layer; returns the folder.
inline const std::string& write_index_layers(const uint8_t* data, size_t size) {
  bytes base, patch;
  split_pair(data, size, base, patch);
  const std::string& root = scratch_folder();
  write_file(root + "content.vfx", base);
  write_file(root + "patch.vfx0", patch);
  return root;
}

// `n` bytes of text drawn from `words` by a fixed pseudo-random walk from `state`: compressible, the same every run.
template <size_t count>
bytes word_text(size_t n, const char* const (&words)[count], uint32_t state = 0) {
  std::string out;
  for (; out.size() < n; state = state * 1103515245u + 12345u) out += words[(state >> 16) % count];
  out.resize(n);
  return bytes(out.begin(), out.end());
}

// A u32 size, then `b`: the inputs of the readers that are told the unpacked size of what they unpack.
inline bytes sized(uint32_t size, const bytes& b) {
  bytes out;
  put_u32(out, size);
  return cat(out, b);
}

}  // namespace fuzz_support

// Declares the seeds function of a target and its libFuzzer initialisation.
#define ENGINE_FUZZ_SEEDS(fn)                                   \
  static void fn(fuzz_support::seed_sink&);                     \
  extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz_support::seeds_mode(&fn); }
