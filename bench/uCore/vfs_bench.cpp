// The package registry and packaged opens against what a program would otherwise use: a hash map of the same paths,
// and raw liblz4 decoding the same stream from memory. Each benchmark times both sides in the same iteration; the
// reported time is ours and the counter "ratio" is our time over the reference's (below 1 is faster).
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_compare.h"
#include "bench_data.h"
#include "uCore/vfs/package_registry.h"
#include "uCore/vfs/package_writer.h"
#include "uCore/vfs/ropen.h"

namespace {

using vfs::package_registry;

using bench::temp_folder;

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

using bench::text_bytes;

// 10,000 files four components deep ("content\dNN\dNN\file_NNNNN.bin"), looked up in a shuffled order.
void resolve_10k_paths_vs_unordered_map(benchmark::State& state) {
  temp_folder dir;
  vfs::package_index_writer index(vfs::package_index_writer::kind::base);
  const uint16_t p = index.add_package("d.vfs0");
  std::vector<std::string> paths;
  for (int i = 0; i < 10000; ++i) {
    char path[64];
    std::snprintf(path, sizeof(path), "content\\d%02d\\d%02d\\file_%05d.bin", i % 25, (i / 25) % 20, i);
    paths.push_back(path);
    index.add_file(path, p, {uint32_t(i) * 16, 16, 16});
  }
  write_file(dir.path + "/content.vfx", index.image());
  package_registry registry((dir.path + "/").c_str(), nullptr, 0);
  std::unordered_map<std::string, const package_registry::file*> map;
  for (const std::string& path : paths) map.emplace(path, registry.find(path.c_str(), false));
  std::shuffle(paths.begin(), paths.end(), std::mt19937(5));

  size_t found = 0;
  bench::compare_items(
      state, int64_t(paths.size()),
      [&] {
        for (const std::string& path : paths) found += registry.find(path.c_str(), false) != nullptr;
      },
      [&] {
        for (const std::string& path : paths) found += map.find(path)->second != nullptr;
      });
  benchmark::DoNotOptimize(found);
}
BENCHMARK(resolve_10k_paths_vs_unordered_map)->UseManualTime();

// A 4 MiB file stored as an LZ4 stream, opened through the registry from a data file in the page cache, against
// liblz4 decoding the same packets from memory into a buffer made once.
void ropen_4mib_lz4_vs_decompress_continue(benchmark::State& state) {
  constexpr uint32_t size = 4u << 20;
  const std::vector<uint8_t> text = text_bytes(size);
  temp_folder dir;
  vfs::package_index_writer index(vfs::package_index_writer::kind::base);
  vfs::package_data_writer data;
  index.add_file("content\\big.bin", index.add_package("d.vfs0"), data.add_lz4(text.data(), size));
  write_file(dir.path + "/content.vfx", index.image());
  write_file(dir.path + "/d.vfs0", data.bytes());
  package_registry registry((dir.path + "/").c_str(), nullptr, 0);
  registry.init_states();
  const std::vector<uint8_t>& stream = data.bytes();
  std::vector<char> out(size);
  LZ4_streamDecode_t decoder;

  size_t checked = 0;
  bench::compare_bytes(
      state, size,
      [&] {
        vfs::ireader_ptr r = registry.ropen("content\\big.bin");
        checked += r ? r->length() : 0;
      },
      [&] {
        LZ4_setStreamDecode(&decoder, nullptr, 0);
        size_t at = 0, done = 0;
        while (at < stream.size()) {
          uint32_t header[2];
          std::memcpy(header, stream.data() + at, 8);
          const int got = LZ4_decompress_safe_continue(&decoder, reinterpret_cast<const char*>(stream.data() + at + 8),
                                                       out.data() + done, int(header[0] - 8), int(header[1]));
          done += size_t(got > 0 ? got : 0);
          at += header[0];
        }
        checked += done;
      });
  benchmark::DoNotOptimize(checked);
  state.counters["stored_bytes"] = double(stream.size());
}
BENCHMARK(ropen_4mib_lz4_vs_decompress_continue)->UseManualTime();

}  // namespace
