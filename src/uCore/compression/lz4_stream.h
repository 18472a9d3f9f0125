// LZ4 packets and packet streams: the form in which package data, streamed files and save-game chunks are stored.
//
// A packet is an 8-byte little-endian header {u32 packet size including the header, u32 unpacked size} followed by
// one block in the published LZ4 block format. A stream is packets end to end, with no count and no terminator (its
// length comes from the container). Each packet of a stream holds at most 0x30000 unpacked bytes and is compressed
// with the last 64 KiB of the unpacked stream before it as prefix dictionary; the first packet has none. Decoding a
// stream therefore writes into one contiguous destination and uses its own output as the dictionary.
//
// The LZ4 work itself is liblz4's. Sizes are `int` as in liblz4 (streams use size_t); a packet function returning 0
// has failed. Everything that reads packets treats them as outside input: headers are checked against the buffers
// given and nothing is read or written outside them.
//
// Threads: all functions are pure and may run on any thread; an `lz4_stream_compressor` belongs to one thread at a
// time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "uCore/gtl/fast_delegate.h"

union LZ4_stream_u;

namespace compression {

constexpr int lz4_packet_header_size = 8;
constexpr int lz4_stream_packet_max = 0x30000;  // unpacked bytes in one packet of a stream
constexpr int lz4_stream_dictionary = 0x10000;  // prefix dictionary of a stream packet

// Room for the largest stream packet: LZ4 bound(0x30000) + 8.
int lz4_output_packet_size();

namespace compress {

// One packet of n bytes at dst (dst must hold lz4_max_dst_packet_size(n)); returns the packet size.
int lz4(const void* src, void* dst, int n);
// A bare block of n bytes, no header (dst must hold LZ4 bound(n)); returns the block size.
int lz4_noprefix(const void* src, void* dst, int n);
// LZ4 bound(n) + 8; 0 when n is beyond what LZ4 can take.
int lz4_max_dst_packet_size(int n);

// Compresses a stream packet by packet, each against the stream's history. The history is the input of the previous
// calls, which must stay in place, or a copy made with saveDict / given with loadDict.
class lz4_stream_compressor {
 public:
  lz4_stream_compressor();
  ~lz4_stream_compressor();
  lz4_stream_compressor(const lz4_stream_compressor&) = delete;
  lz4_stream_compressor& operator=(const lz4_stream_compressor&) = delete;

  void reset();  // forgets the history
  // The next packet of the stream into dst (room dst_capacity); returns the packet size.
  int compress_continue(const void* src, void* dst, int n, int dst_capacity);
  // The same as a bare block; returns the block size.
  int compress_continue_noprefix(const void* src, void* dst, int n, int dst_capacity);
  // Copies the last 64 KiB of history into buffer and makes that copy the history; returns the bytes kept.
  int saveDict(void* buffer);
  // Makes n bytes of buffer the history (the buffer must stay in place); returns the bytes used.
  int loadDict(const void* buffer, int n);

 private:
  LZ4_stream_u* stream_;  // null when liblz4 could not make one (every call then fails)
};

// Stream writing. The input is pulled through `stream_fill`, which copies at most `room` bytes to `dst` and returns
// how many; 0 means the input is used up. Every finished packet (header included) goes to `stream_sink`, whose false
// stops the run.
using stream_fill = fastdelegate::FastDelegate<size_t(void* dst, size_t room)>;
using stream_sink = fastdelegate::FastDelegate<bool(const void* packet, int size)>;

// Writes a whole stream: the first packet takes up to 0x30000 bytes, then the last 64 KiB of input are kept in front
// of the next input as dictionary, so later packets take up to 0x20000. Returns the raw bytes consumed, or -1 (no
// memory, a fill beyond its room, a refused packet).
int64_t lz4_stream(stream_fill fill, stream_sink sink);

// Largest stream lz4_stream can make of n bytes.
size_t lz4_stream_max_size(size_t n);
// The stream of n bytes of memory into dst; returns the stream size, or -1 when it does not fit dst_capacity.
int64_t lz4_stream(const void* src, size_t n, void* dst, size_t dst_capacity);

}  // namespace compress

namespace decompress {

// A bare block; returns the decoded size, or a negative value for a damaged block.
int lz4_noprefix(const void* src, void* dst, int n, int dst_capacity);

// One packet without dictionary; the unpacked size, or 0 when the block does not decode to the header's size. The
// header's packet size must lie within packet_size.
int lz4(const void* packet, void* dst, int packet_size, int dst_capacity);

// One packet's block with an explicit dictionary; liblz4's result (decoded size, negative on damage).
int lz4_usingDict(const void* packet, void* dst, int packet_size, int dst_capacity, const void* dict, int dict_size);

// One stream packet whose dictionary is the output directly in front of dst. `history_size` says how much output
// lies there (at most 64 KiB is used): the first packet of a destination passes 0, so that a damaged block can never
// reach in front of the destination. The unpacked size, or 0 as lz4.
int lz4_packet(const void* packet, void* dst, int packet_size, int dst_capacity,
               int history_size = lz4_stream_dictionary);

// The header fields: packet size (header included) and unpacked size.
int lz4_src_packet_size(const void* packet);
int lz4_dst_packet_size(const void* packet);

// Decodes a whole stream into one destination; returns src_size, or 0 at the first bad packet (a header beyond the
// source or the destination, an unpacked size above 0x30000, a block that does not decode to its header's size).
// With `yield` the thread gives up its time slice after every packet.
size_t lz4_stream(const void* src, void* dst, size_t src_size, size_t dst_size, bool yield);

}  // namespace decompress

}  // namespace compression
