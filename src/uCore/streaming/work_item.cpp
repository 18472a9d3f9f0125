#include <cstdio>

#include "uCore/compression/lz4_stream.h"
#include "uCore/log/log.h"
#include "uCore/memory/u_memory.h"
#include "uCore/streaming/streaming_server.h"
#include "uCore/vfs/reader.h"
#include "uCore/vfs/ropen.h"

namespace streaming {

namespace {

// True when the reader's bytes are whole LZ4 packets that unpack to `room` bytes (at most `room` unless exact).
bool stream_fits(const uint8_t* data, uint32_t size, uint32_t room, bool exact) {
  uint64_t total = 0;
  uint32_t at = 0;
  while (at < size) {
    if (size - at < uint32_t(compression::lz4_packet_header_size)) return false;
    const uint32_t packet = uint32_t(compression::decompress::lz4_src_packet_size(data + at));
    const uint32_t bytes = uint32_t(compression::decompress::lz4_dst_packet_size(data + at));
    if (packet < uint32_t(compression::lz4_packet_header_size) || packet > size - at) return false;
    total += bytes;
    at += packet;
  }
  return exact ? total == room : total <= room;
}

// A stream claiming more than LZ4 can unpack from its bytes is damaged (LZ4 packs at most about 255:1).
bool plausible(const vfs::ireader& reader, uint32_t unpacked) {
  return uint64_t(unpacked) <= uint64_t(reader.length()) * 256;
}

// Decodes the reader's stream into dst; false for a damaged stream or one that does not fit.
bool decode(const vfs::ireader& reader, void* dst, uint32_t dst_size, bool exact) {
  if (reader.length() == 0 || !stream_fits(reader.data(), reader.length(), dst_size, exact)) return false;
  return compression::decompress::lz4_stream(reader.data(), dst, reader.length(), dst_size, true) == reader.length();
}

}  // namespace

wi::wi() = default;

wi::wi(const str_shared& file_name) : name(file_name) {}

wi::~wi() = default;

void* wi::operator new(size_t size) noexcept {
  return memory()->main_realloc(nullptr, (size + 15) & ~size_t(15), 16, "streaming::wi", false);
}

void wi::operator delete(void* pointer) noexcept {
  if (pointer) memory()->main_realloc(pointer, 0, 0, "streaming::wi", false);
}

void wi::_download() { _download_logic(name); }

void wi::_decompress() { _decompress_logic(name); }

bool wi::need_ooo_process() { return false; }

void wi::process() {}

void wi::commit() {}

int wi::_download_logic(const str_shared& file_name) {
  if (file_name.is_null()) return 0;
  auto raw = vfs::ropen_raw(file_name.c_str());
  if (!raw.first) return 0;
  reader = std::move(raw.first);
  unpacked_size = raw.second;
  return 1;
}

int wi::_decompress_logic(const str_shared& file_name) {
  if (unpacked_size == 0 || !reader) return 0;
  // The size comes from the index: the stream must vouch for it before a buffer of that size is taken.
  void* buffer = plausible(*reader, unpacked_size) && stream_fits(reader->data(), reader->length(), unpacked_size, true)
                     ? memory()->main_realloc(nullptr, unpacked_size, 16, "streaming::wi::_decompress", false)
                     : nullptr;
  if (!buffer || !decode(*reader, buffer, unpacked_size, true)) {
    if (buffer) memory()->main_realloc(buffer, 0, 0, "streaming::wi::_decompress", false);
    char line[320];
    std::snprintf(line, sizeof(line), "! streaming: cannot unpack '%s' (%u bytes)",
                  file_name.c_str() ? file_name.c_str() : "", unpacked_size);
    add_one(line);
    reader = nullptr;
    unpacked_size = 0;
    return 0;
  }
  reader = vfs::autofree_reader::create(buffer, unpacked_size);
  return reader ? 1 : 0;
}

uint32_t wi::_decompress_buf(void* buffer, uint32_t size) {
  if (!reader || !buffer || !decode(*reader, buffer, size, false)) return 0;
  return reader->length();
}

void wi_callback::commit() {
  if (fn_) fn_();
}

}  // namespace streaming
