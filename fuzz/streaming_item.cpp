// Streaming work items: the default unpacking stage of an item whose stored bytes are an LZ4 stream with the unpacked
// size the package index gives, and the unpacking into a caller's buffer.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "uCore/compression/lz4_stream.h"
#include "uCore/streaming/streaming_server.h"
#include "uCore/vfs/package_writer.h"
#include "uCore/vfs/reader.h"

using fuzz_support::bytes;

namespace {

const char* const words[] = {"level ", "entity ", "motion ", "sound ", "\n"};

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  for (size_t n : {size_t(16), size_t(4096), size_t(compression::lz4_stream_packet_max * 2 + 100)}) {
    const bytes raw = fuzz_support::word_text(n, words, 7);
    char name[32];
    std::snprintf(name, sizeof(name), "item_%zu", n);
    sink.add(name, fuzz_support::sized(uint32_t(n), vfs::package_lz4_stream(raw.data(), uint32_t(raw.size()))));
  }
}

// Input: u32 unpacked size (as the package index stores it), then the stored bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  bytes stored(data + 4, data + size);
  stored.shrink_to_fit();
  const uint32_t unpacked = fuzz_support::get_u32(data);
  {
    streaming::wi item(str_shared("content\\fuzz.bin"));
    item.reader = vfs::ireader::create(stored.data(), uint32_t(stored.size()));
    item.unpacked_size = unpacked;
    item._decompress_logic(item.name);
  }
  {
    streaming::wi item(str_shared("content\\fuzz.bin"));
    item.reader = vfs::ireader::create(stored.data(), uint32_t(stored.size()));
    // A caller's buffer of its own choosing, bounded here.
    std::vector<uint8_t> buffer(unpacked < (1u << 20) ? unpacked + 1 : (1u << 20));
    item._decompress_buf(buffer.data(), uint32_t(buffer.size()));
  }
  return 0;
}
