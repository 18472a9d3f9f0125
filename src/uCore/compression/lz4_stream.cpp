#include "uCore/compression/lz4_stream.h"

#include <lz4.h>

#include <algorithm>
#include <cstring>

#include "uCore/memory/u_memory.h"
#include "uCore/threading/threading.h"

namespace compression {
namespace {

constexpr int max_stream_packet_size = LZ4_COMPRESSBOUND(lz4_stream_packet_max) + lz4_packet_header_size;

uint32_t read_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void write_u32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

void write_header(void* packet, int block_size, int unpacked) {
  auto* p = static_cast<uint8_t*>(packet);
  write_u32(p, uint32_t(block_size) + lz4_packet_header_size);
  write_u32(p + 4, uint32_t(unpacked));
}

// A packet's block and unpacked size, once its header is known to lie within `packet_size` bytes.
struct packet_view_rec {
  const char* block;
  int block_size;
  uint32_t unpacked;
};

bool view_packet(const void* packet, int packet_size, packet_view_rec& out) {
  if (!packet || packet_size < lz4_packet_header_size) return false;
  const auto* p = static_cast<const uint8_t*>(packet);
  const uint32_t size = read_u32(p);
  if (size < uint32_t(lz4_packet_header_size) || size > uint32_t(packet_size)) return false;
  out = {reinterpret_cast<const char*>(p + lz4_packet_header_size), int(size) - lz4_packet_header_size,
         read_u32(p + 4)};
  return true;
}

// Decodes a block whose dictionary is the `history` bytes directly in front of dst.
int decode_after_history(const char* block, int block_size, char* dst, int capacity, int history) {
  if (history <= 0) return LZ4_decompress_safe(block, dst, block_size, capacity);
  return LZ4_decompress_safe_usingDict(block, dst, block_size, capacity, dst - history, history);
}

}  // namespace

int lz4_output_packet_size() { return max_stream_packet_size; }

namespace compress {

int lz4(const void* src, void* dst, int n) {
  const int bound = LZ4_compressBound(n);
  if (n < 0 || bound <= 0) return 0;
  const int block = LZ4_compress_default(static_cast<const char*>(src), static_cast<char*>(dst) + lz4_packet_header_size,
                                         n, bound);
  if (block <= 0) return 0;
  write_header(dst, block, n);
  return block + lz4_packet_header_size;
}

int lz4_noprefix(const void* src, void* dst, int n) {
  const int bound = LZ4_compressBound(n);
  if (n < 0 || bound <= 0) return 0;
  return std::max(0, LZ4_compress_default(static_cast<const char*>(src), static_cast<char*>(dst), n, bound));
}

int lz4_max_dst_packet_size(int n) {
  const int bound = LZ4_compressBound(n);
  return bound > 0 ? bound + lz4_packet_header_size : 0;
}

lz4_stream_compressor::lz4_stream_compressor() : stream_(LZ4_createStream()) {}

lz4_stream_compressor::~lz4_stream_compressor() { LZ4_freeStream(stream_); }

void lz4_stream_compressor::reset() {
  if (stream_) LZ4_resetStream_fast(stream_);
}

int lz4_stream_compressor::compress_continue(const void* src, void* dst, int n, int dst_capacity) {
  if (dst_capacity <= lz4_packet_header_size) return 0;
  const int block = compress_continue_noprefix(src, static_cast<char*>(dst) + lz4_packet_header_size, n,
                                               dst_capacity - lz4_packet_header_size);
  if (block <= 0) return 0;
  write_header(dst, block, n);
  return block + lz4_packet_header_size;
}

int lz4_stream_compressor::compress_continue_noprefix(const void* src, void* dst, int n, int dst_capacity) {
  if (!stream_ || n < 0 || dst_capacity <= 0) return 0;
  return std::max(0, LZ4_compress_fast_continue(stream_, static_cast<const char*>(src), static_cast<char*>(dst), n,
                                                dst_capacity, 1));
}

int lz4_stream_compressor::saveDict(void* buffer) {
  return stream_ ? LZ4_saveDict(stream_, static_cast<char*>(buffer), lz4_stream_dictionary) : 0;
}

int lz4_stream_compressor::loadDict(const void* buffer, int n) {
  return stream_ && n >= 0 ? LZ4_loadDict(stream_, static_cast<const char*>(buffer), n) : 0;
}

int64_t lz4_stream(stream_fill fill, stream_sink sink) {
  constexpr size_t input_size = lz4_stream_packet_max;
  auto* input = static_cast<char*>(memory()->main_realloc(nullptr, input_size, 16, "lz4_stream_input", false));
  auto* output = static_cast<char*>(memory()->main_realloc(nullptr, max_stream_packet_size, 16, "lz4_stream_output",
                                                           false));
  int64_t consumed = -1;
  lz4_stream_compressor compressor;
  if (input && output) {
    consumed = 0;
    char* position = input;
    size_t room = input_size;
    compressor.reset();
    for (;;) {
      size_t gathered = 0;
      while (gathered < room) {
        const size_t got = fill(position + gathered, room - gathered);
        if (got == 0) break;
        if (got > room - gathered) {
          consumed = -1;
          break;
        }
        gathered += got;
      }
      if (consumed < 0 || gathered == 0) break;
      const int packet = compressor.compress_continue(position, output, int(gathered), max_stream_packet_size);
      if (packet <= 0 || !sink(output, packet)) {
        consumed = -1;
        break;
      }
      consumed += int64_t(gathered);
      if (gathered < room) break;  // the fill ran dry
      // Keep the last 64 KiB in front of the next input: the following packets see it as their prefix.
      compressor.saveDict(input);
      position = input + lz4_stream_dictionary;
      room = input_size - lz4_stream_dictionary;
    }
  }
  memory()->main_realloc(output, 0, 0, "lz4_stream_output", false);
  memory()->main_realloc(input, 0, 0, "lz4_stream_input", false);
  return consumed;
}

size_t lz4_stream_max_size(size_t n) {
  if (n == 0) return 0;
  const size_t first = std::min<size_t>(n, lz4_stream_packet_max);
  const size_t later_max = lz4_stream_packet_max - lz4_stream_dictionary;
  const size_t rest = n - first;
  const size_t full = rest / later_max, tail = rest % later_max;
  size_t total = size_t(lz4_max_dst_packet_size(int(first))) + full * size_t(lz4_max_dst_packet_size(int(later_max)));
  if (tail) total += size_t(lz4_max_dst_packet_size(int(tail)));
  return total;
}

// The same stream as the gathering writer makes (same packets, same bytes), compressed straight from the source: the
// previous packet's input stays in place, so it is the prefix dictionary without a copy.
int64_t lz4_stream(const void* src, size_t n, void* dst, size_t dst_capacity) {
  const auto* in = static_cast<const char*>(src);
  auto* out = static_cast<char*>(dst);
  lz4_stream_compressor compressor;
  compressor.reset();
  size_t done = 0, written = 0, room = lz4_stream_packet_max;
  while (done < n) {
    const size_t take = std::min(room, n - done);
    const size_t capacity = std::min<size_t>(dst_capacity - written, size_t(max_stream_packet_size));
    const int packet = compressor.compress_continue(in + done, out + written, int(take), int(capacity));
    if (packet <= 0) return -1;
    done += take;
    written += size_t(packet);
    room = lz4_stream_packet_max - lz4_stream_dictionary;
  }
  return int64_t(written);
}

}  // namespace compress

namespace decompress {

int lz4_noprefix(const void* src, void* dst, int n, int dst_capacity) {
  if (!src || n <= 0 || dst_capacity < 0) return -1;
  return LZ4_decompress_safe(static_cast<const char*>(src), static_cast<char*>(dst), n, dst_capacity);
}

int lz4(const void* packet, void* dst, int packet_size, int dst_capacity) {
  return lz4_packet(packet, dst, packet_size, dst_capacity, 0);
}

int lz4_usingDict(const void* packet, void* dst, int packet_size, int dst_capacity, const void* dict, int dict_size) {
  packet_view_rec v;
  if (!view_packet(packet, packet_size, v) || dst_capacity < 0 || dict_size < 0 || (dict_size && !dict)) return -1;
  return LZ4_decompress_safe_usingDict(v.block, static_cast<char*>(dst), v.block_size, dst_capacity,
                                       static_cast<const char*>(dict), dict_size);
}

int lz4_packet(const void* packet, void* dst, int packet_size, int dst_capacity, int history_size) {
  packet_view_rec v;
  if (!view_packet(packet, packet_size, v) || dst_capacity < 0 || v.unpacked > uint32_t(dst_capacity)) return 0;
  const int unpacked = int(v.unpacked);
  const int history = std::clamp(history_size, 0, lz4_stream_dictionary);
  const int got = decode_after_history(v.block, v.block_size, static_cast<char*>(dst), unpacked, history);
  return got == unpacked ? unpacked : 0;
}

int lz4_src_packet_size(const void* packet) { return int(read_u32(static_cast<const uint8_t*>(packet))); }

int lz4_dst_packet_size(const void* packet) { return int(read_u32(static_cast<const uint8_t*>(packet) + 4)); }

size_t lz4_stream(const void* src, void* dst, size_t src_size, size_t dst_size, bool yield) {
  if (!src || !dst) return 0;
  const auto* in = static_cast<const uint8_t*>(src);
  char* const start = static_cast<char*>(dst);
  char* out = start;
  size_t in_left = src_size, out_left = dst_size;
  while (in_left > 0) {
    if (in_left < size_t(lz4_packet_header_size)) return 0;
    const uint32_t packet = read_u32(in), unpacked = read_u32(in + 4);
    if (packet < uint32_t(lz4_packet_header_size) || packet > in_left || packet > uint32_t(max_stream_packet_size) ||
        unpacked > uint32_t(lz4_stream_packet_max) || unpacked > out_left)
      return 0;
    const int history = int(std::min<size_t>(size_t(out - start), lz4_stream_dictionary));
    const int got = decode_after_history(reinterpret_cast<const char*>(in + lz4_packet_header_size),
                                         int(packet) - lz4_packet_header_size, out, int(unpacked), history);
    if (got < 0 || uint32_t(got) != unpacked) return 0;
    in += packet;
    in_left -= packet;
    out += unpacked;
    out_left -= unpacked;
    if (yield) threading::yield(0);
  }
  return src_size;
}

}  // namespace decompress

}  // namespace compression
