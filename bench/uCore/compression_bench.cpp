// CRC-32 against libdeflate's (which folds with carry-less multiplication, on the widest vectors the CPU has) and LZ4
// streams against raw liblz4 over the same data. Each benchmark times both sides in the same
// iteration; the reported time is ours and the counter "ratio" is our time over the reference's (below 1 is faster).
#include <benchmark/benchmark.h>

#include "bench_compare.h"
#include "bench_data.h"
#include <libdeflate.h>
#include <lz4.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "uCore/compression/crc32.h"
#include "uCore/compression/lz4_stream.h"

namespace {

using bytes = std::vector<uint8_t>;

using bench::text_bytes;

void crc32_vs_libdeflate(benchmark::State& state) {
  bytes data(1 << 20);
  std::mt19937 rng(3);
  for (auto& b : data) b = uint8_t(rng());
  bench::compare_bytes(
      state, data.size(), [&] { benchmark::DoNotOptimize(compression::crc32(data.data(), data.size())); },
      [&] { benchmark::DoNotOptimize(libdeflate_crc32(0, data.data(), data.size())); });
}
BENCHMARK(crc32_vs_libdeflate)->UseManualTime();

// Raw liblz4 writing the same packets (first 0x30000, then 0x20000) from contiguous input, with a fresh stream.
size_t reference_compress(const bytes& raw, bytes& out) {
  LZ4_stream_t* stream = LZ4_createStream();
  size_t in = 0, at = 0;
  int room = 0x30000;
  while (in < raw.size()) {
    const int n = int(std::min<size_t>(size_t(room), raw.size() - in));
    const int block = LZ4_compress_fast_continue(stream, reinterpret_cast<const char*>(raw.data() + in),
                                                 reinterpret_cast<char*>(out.data() + at + 8), n,
                                                 int(out.size() - at - 8), 1);
    const uint32_t header[2] = {uint32_t(block + 8), uint32_t(n)};
    std::memcpy(out.data() + at, header, 8);
    in += size_t(n);
    at += size_t(block) + 8;
    room = 0x20000;
  }
  LZ4_freeStream(stream);
  return at;
}

void lz4_stream_compress_vs_liblz4(benchmark::State& state) {
  const bytes raw = text_bytes(16 << 20);
  bytes ours(compression::compress::lz4_stream_max_size(raw.size())), theirs(ours.size());
  int64_t ours_size = 0;
  size_t theirs_size = 0;
  bench::compare_bytes(
      state, raw.size(),
      [&] { ours_size = compression::compress::lz4_stream(raw.data(), raw.size(), ours.data(), ours.size()); },
      [&] { theirs_size = reference_compress(raw, theirs); });
  state.counters["same_output"] =
      ours_size == int64_t(theirs_size) && std::memcmp(ours.data(), theirs.data(), theirs_size) == 0;
}
BENCHMARK(lz4_stream_compress_vs_liblz4)->UseManualTime()->Unit(benchmark::kMillisecond);

// The gathering writer (input pulled in pieces, packets pushed out), as the save code drives it.
struct piece_source {
  const bytes* raw;
  size_t at;
  bytes* out;
  size_t written;
  size_t fill(void* dst, size_t room) {
    const size_t n = std::min({room, raw->size() - at, size_t(64 << 10)});
    std::memcpy(dst, raw->data() + at, n);
    at += n;
    return n;
  }
  bool sink(const void* packet, int size) {
    std::memcpy(out->data() + written, packet, size_t(size));
    written += size_t(size);
    return true;
  }
};

void lz4_stream_writer_vs_liblz4(benchmark::State& state) {
  const bytes raw = text_bytes(16 << 20);
  bytes ours(compression::compress::lz4_stream_max_size(raw.size())), theirs(ours.size());
  piece_source source{&raw, 0, &ours, 0};
  size_t theirs_size = 0;
  bench::compare_bytes(
      state, raw.size(),
      [&] {
        source.at = source.written = 0;
        benchmark::DoNotOptimize(
            compression::compress::lz4_stream(compression::compress::stream_fill(&source, &piece_source::fill),
                                              compression::compress::stream_sink(&source, &piece_source::sink)));
      },
      [&] { theirs_size = reference_compress(raw, theirs); });
  state.counters["same_output"] =
      source.written == theirs_size && std::memcmp(ours.data(), theirs.data(), theirs_size) == 0;
}
BENCHMARK(lz4_stream_writer_vs_liblz4)->UseManualTime()->Unit(benchmark::kMillisecond);

void lz4_stream_decode_vs_liblz4(benchmark::State& state) {
  const bytes raw = text_bytes(16 << 20);
  bytes stream(compression::compress::lz4_stream_max_size(raw.size()));
  stream.resize(size_t(compression::compress::lz4_stream(raw.data(), raw.size(), stream.data(), stream.size())));
  bytes ours(raw.size()), theirs(raw.size());
  LZ4_streamDecode_t decode;
  bench::compare_bytes(
      state, raw.size(),
      [&] {
        benchmark::DoNotOptimize(
            compression::decompress::lz4_stream(stream.data(), ours.data(), stream.size(), ours.size(), false));
      },
      [&] {
        LZ4_setStreamDecode(&decode, nullptr, 0);
        size_t in = 0, at = 0;
        while (in < stream.size()) {
          uint32_t header[2];
          std::memcpy(header, stream.data() + in, 8);
          LZ4_decompress_safe_continue(&decode, reinterpret_cast<const char*>(stream.data() + in + 8),
                                       reinterpret_cast<char*>(theirs.data() + at), int(header[0]) - 8,
                                       int(header[1]));
          in += header[0];
          at += header[1];
        }
        benchmark::DoNotOptimize(theirs.data());
      });
  state.counters["same_output"] = ours == raw && theirs == raw;
}
BENCHMARK(lz4_stream_decode_vs_liblz4)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
