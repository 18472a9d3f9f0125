// The streaming server and the packet-by-packet LZ4 reader against the plain synchronous opens a caller would
// otherwise use, over packaged files in the page cache. The reported time is ours; "ratio" is our time over the
// reference's (below 1 is faster).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench_compare.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "uCore/core/u_core.h"
#include "uCore/streaming/streaming_server.h"
#include "uCore/vfs/buffered_readers.h"
#include "uCore/vfs/package_registry.h"
#include "uCore/vfs/package_writer.h"
#include "uCore/vfs/ropen.h"

namespace {

constexpr int item_count = 2000;
constexpr uint32_t item_size = 64 * 1024;
constexpr uint32_t big_size = 16 * 1024 * 1024;

// Text-like bytes: LZ4 packs them about 3:1, so unpacking is real work.
std::vector<uint8_t> sample(size_t n, uint32_t seed) {
  static const char* const words[] = {"stream", "packet", "level", "actor", "cover", "save", "load", "the", "a",
                                      "texture", "motion", "sound", "\n"};
  std::mt19937 rng(seed);
  std::vector<uint8_t> b;
  b.reserve(n + 16);
  while (b.size() < n) {
    const char* w = words[rng() % std::size(words)];
    b.insert(b.end(), w, w + std::strlen(w));
    b.push_back(rng() % 5 == 0 ? uint8_t('0' + rng() % 10) : uint8_t(' '));
  }
  b.resize(n);
  return b;
}

// Bytes LZ4 cannot pack (already compressed content): stored as they are.
std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// Item sets: 0 LZ4 streams, 1 stored files, 2 both alternating.
std::string item_name(int set, int i) {
  return "items" + std::to_string(set) + "\\item_" + std::to_string(i) + ".bin";
}

// A content root with three sets of 2,000 files of 64 KiB and one LZ4 stream of 16 MiB, installed as the process's
// registry.
struct content {
  content() {
    if (!folder.made()) return;
    vfs::package_data_writer data;
    vfs::package_index_writer index;
    const uint16_t package = index.add_package("data0.bin");
    for (int set = 0; set < 3; ++set)
      for (int i = 0; i < item_count; ++i) {
        const bool packed = set == 0 || (set == 2 && i % 2 == 0);
        const auto bytes = packed ? sample(item_size, uint32_t(i)) : noise(item_size, uint32_t(i));
        index.add_file(item_name(set, i).c_str(), package,
                       packed ? data.add_lz4(bytes.data(), item_size) : data.add_stored(bytes.data(), item_size));
      }
    const auto big = sample(big_size, 99);
    index.add_file("big\\stream.bin", package, data.add_lz4(big.data(), big_size));
    data.save((root + "/data0.bin").c_str());
    index.save((root + "/content.vfx").c_str());
    std::snprintf(_path_content_root, sizeof(_path_content_root), "%s/", root.c_str());
    vfs::registry_destroy();
    vfs::registry();
  }
  ~content() {
    vfs::registry_destroy();
  }
  test_support::temp_folder folder{"kovex_sb"};
  const std::string root = folder.path;
};

content& fixture() {
  static content c;
  return c;
}

std::atomic<int> g_committed{0};  // items committed in the current run (commit runs on the benchmark thread)

struct load_item : streaming::wi {
  explicit load_item(const str_shared& path) : streaming::wi(path) {}
  void commit() override {
    if (reader) benchmark::DoNotOptimize(reader->data()[reader->length() - 1]);
    g_committed.fetch_add(1, std::memory_order_relaxed);
  }
};

void streaming_server_vs_sync_ropen(benchmark::State& state) {
  fixture();
  std::vector<str_shared> names;
  std::vector<std::string> paths;
  for (int i = 0; i < item_count; ++i) {
    paths.push_back(item_name(int(state.range(0)), i));
    names.emplace_back(paths.back().c_str());
  }
  streaming::server server;
  server.initialize();
  double caller_seconds = 0;  // time the queueing thread spent in add_norm and commit, over all runs
  int runs = 0;
  bench::compare_items(
      state, item_count,
      [&] {
        g_committed.store(0, std::memory_order_relaxed);
        caller_seconds += bench::seconds_of([&] {
          for (const str_shared& name : names) server.add_norm(new load_item(name));
        });
        // The owner commits what has finished once a millisecond (a frame would do it once per frame).
        for (;;) {
          caller_seconds += bench::seconds_of([&] { server.commit(0x7fff); });
          if (g_committed.load(std::memory_order_relaxed) == item_count) break;
          threading::yield(1);
        }
        ++runs;
      },
      [&] {
        for (const std::string& path : paths) {
          vfs::ireader_ptr r = vfs::ropen(path.c_str());
          benchmark::DoNotOptimize(r->data()[r->length() - 1]);
        }
      });
  server.destroy();
  // What the queueing thread itself spends per run (the loop of opens spends all of its time there).
  state.counters["caller_ms"] = runs ? caller_seconds * 1e3 / runs : 0;
}
BENCHMARK(streaming_server_vs_sync_ropen)
    ->ArgName("set")  // 0 LZ4 streams, 1 stored, 2 alternating
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void lz4_file_sequential_vs_ropen(benchmark::State& state) {
  fixture();
  std::vector<uint8_t> out(big_size);
  bench::compare_bytes(
      state, big_size,
      [&] {
        vfs::lz4_file f("big\\stream.bin", false);
        for (uint32_t at = 0; at < big_size; at += 0x10000) f.read(out.data() + at, 0x10000);
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        vfs::ireader_ptr r = vfs::ropen("big\\stream.bin");
        benchmark::DoNotOptimize(r->data()[big_size - 1]);
      });
}
BENCHMARK(lz4_file_sequential_vs_ropen)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
