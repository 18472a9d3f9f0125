// LZ4 packets and packet streams as package data, streamed files and save-game chunks store them: whole streams
// into a destination of a given size, single packets with and without history, and bare blocks.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "uCore/compression/lz4_stream.h"
#include "uCore/vfs/package_writer.h"

using fuzz_support::bytes;
namespace decompress = compression::decompress;

namespace {

// Destinations are the caller's: the harness bounds them.
constexpr uint32_t max_destination = 1u << 20;

const char* const words[] = {"stream ", "packet ", "level ", "data ", "of ", "the ", "\n"};

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  for (size_t n : {size_t(1), size_t(100), size_t(5000), size_t(compression::lz4_stream_packet_max + 5000)}) {
    const bytes raw = fuzz_support::word_text(n, words);
    char name[32];
    std::snprintf(name, sizeof(name), "stream_%zu", n);
    sink.add(name, fuzz_support::sized(uint32_t(n), vfs::package_lz4_stream(raw.data(), uint32_t(raw.size()))));
  }
}

// Input: u32 destination size, then the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t wanted = fuzz_support::get_u32(data);
  const uint32_t dst_size = wanted < max_destination ? wanted : max_destination;
  bytes src(data + 4, data + size);
  src.shrink_to_fit();
  std::vector<uint8_t> dst(dst_size ? dst_size : 1);
  decompress::lz4_stream(src.data(), dst.data(), src.size(), dst_size, false);
  const int packet_size = src.size() < 0x7FFFFFFF ? int(src.size()) : 0x7FFFFFFF;
  decompress::lz4(src.data(), dst.data(), packet_size, int(dst_size));
  decompress::lz4_packet(src.data(), dst.data(), packet_size, int(dst_size), 0);
  if (src.size() >= size_t(compression::lz4_packet_header_size)) {
    decompress::lz4_src_packet_size(src.data());
    decompress::lz4_dst_packet_size(src.data());
  }
  decompress::lz4_noprefix(src.data(), dst.data(), packet_size, int(dst_size));
  return 0;
}
