#include <gtest/gtest.h>
#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "uCore/compression/crc32.h"
#include "uCore/compression/lz4_stream.h"
#include "uCore/compression/normal_packing.h"

namespace {

using bytes = std::vector<uint8_t>;

uint32_t zlib_crc(const void* p, size_t n) {
  return uint32_t(::crc32(::crc32(0L, Z_NULL, 0), static_cast<const Bytef*>(p), uInt(n)));
}

bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  bytes b(n);
  for (auto& c : b) c = uint8_t(rng());
  return b;
}

// Word salad: compresses well, with matches at every distance.
bytes text_bytes(size_t n, uint32_t seed) {
  static const char* const words[] = {"the",    "engine", "streams", "packets", "of",     "level",  "data",
                                      "while",  "actors", "move",    "across",  "a",      "grid",   "cover",
                                      "player", "saves",  "quickly", "and",     "loads",  "slowly", "\n"};
  std::mt19937 rng(seed);
  bytes b;
  b.reserve(n + 16);
  while (b.size() < n) {
    const char* w = words[rng() % std::size(words)];
    b.insert(b.end(), w, w + std::strlen(w));
    b.push_back(' ');
  }
  b.resize(n);
  return b;
}

// ---------------------------------------------------------------------------------------------------------------
// CRC-32

TEST(compression_crc32, table_is_zlibs) {
  const z_crc_t* zlib_table = get_crc_table();
  for (int i = 0; i < 256; ++i) ASSERT_EQ(compression::crc32_table[i], zlib_table[i]) << i;
}

TEST(compression_crc32, matches_zlib_on_random_buffers_and_texts) {
  std::mt19937 rng(1234);
  const bytes pool = random_bytes(8192 + 64, 99);
  for (int i = 0; i < 1000; ++i) {
    const size_t offset = rng() % 64, length = rng() % 8192;  // every alignment and tail length
    const uint8_t* p = pool.data() + offset;
    ASSERT_EQ(compression::crc32(p, length), zlib_crc(p, length)) << offset << " " << length;

    std::string text(rng() % 300, ' ');
    for (char& c : text) c = char(1 + rng() % 255);  // any byte but the terminator
    ASSERT_EQ(compression::crc32_stringz(text.c_str()), zlib_crc(text.data(), text.size())) << i;
    ASSERT_EQ(u_identifier(text.c_str(), uint16_t(i)), compression::crc32_stringz(text.c_str()));
  }
}

TEST(compression_crc32, matches_zlib_around_every_folding_threshold) {
  // Lengths about where the table, the 64-byte folding and the 256-byte folding take over, and where each folding
  // loop stops; every start offset within a cache line.
  const size_t lengths[] = {15, 16, 63, 64, 65, 79, 80, 127, 128, 255, 256, 257, 271, 272, 319, 320, 511, 512, 513,
                            767, 768, 1023, 1024, 4111, 65543};
  const bytes pool = random_bytes(65543 + 64, 5);
  for (size_t length : lengths)
    for (size_t offset = 0; offset < 64; ++offset) {
      const uint8_t* p = pool.data() + offset;
      ASSERT_EQ(compression::crc32(p, length), zlib_crc(p, length)) << offset << " " << length;
    }
}

TEST(compression_crc32, identifiers_edge_cases) {
  EXPECT_EQ(compression::crc32_stringz(""), 0u);
  EXPECT_EQ(compression::crc32(nullptr, 0), 0u);
  EXPECT_EQ(u_identifier(""), 0u);
  EXPECT_EQ(u_identifier(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(u_identifier(nullptr, 1), 0xFFFFFFFFu);
  EXPECT_EQ(u_identifier("123456789"), 0xCBF43926u);
  EXPECT_NE(u_identifier("Name"), u_identifier("name"));  // taken byte for byte, no case folding
  EXPECT_NE(u_identifier("a/b"), u_identifier("a\\b"));
  compression::crc32_init();
  EXPECT_EQ(u_identifier("123456789", 7), 0xCBF43926u);
}

TEST(compression_crc32, inc_chains_and_zero_length_keeps_value) {
  const bytes data = random_bytes(5000, 7);
  const uint32_t whole = compression::crc32_inc(data.data(), data.size(), 0xFFFFFFFFu);
  for (size_t split : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(2500), size_t(4999), size_t(5000)}) {
    const uint32_t first = compression::crc32_inc(data.data(), split, 0xFFFFFFFFu);
    EXPECT_EQ(compression::crc32_inc(data.data() + split, data.size() - split, first), whole) << split;
  }
  for (uint32_t v : {0u, 1u, 0xFFFFFFFFu, 0x12345678u}) EXPECT_EQ(compression::crc32_inc(data.data(), 0, v), v);
  EXPECT_EQ(~whole, zlib_crc(data.data(), data.size()));
}

// ---------------------------------------------------------------------------------------------------------------
// Normals

struct pack_case {
  float x, y, z;
  uint16_t packed;
};

TEST(compression_normals, packing_table) {
  const pack_case cases[] = {
      {0, 0, 1, 0x0000},  {0, 0, -1, 0x2000}, {1, 0, 0, 0x00FF},  {-1, 0, 0, 0x80FF},
      {0, 1, 0, 0x007E},  {0, -1, 0, 0x407E},
      {0.5f, 0.5f, 0, (63 << 7) | 63},        // X = 63: the last unfolded column
      {0.6f, 0.2f, 0.2f, (52 << 7) | 102},    // X = 75, Y = 25, folded to 52 and 102
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compression::compress::normal(c.x, c.y, c.z), c.packed) << c.x << " " << c.y << " " << c.z;
    EXPECT_EQ(compression::compress::normal(compression::unit_vector_rec{c.x, c.y, c.z}), c.packed);
  }
}

TEST(compression_normals, degenerate_vectors_keep_only_signs) {
  const float inf = INFINITY, nan = NAN;
  EXPECT_EQ(compression::compress::normal(0, 0, 0), 0);
  EXPECT_EQ(compression::compress::normal(-0.0f, 0, 0), 0);
  EXPECT_EQ(compression::compress::normal(-1e-45f, 0, 0), 0x8000);
  EXPECT_EQ(compression::compress::normal(inf, 0, -1), 0x2000);
  EXPECT_EQ(compression::compress::normal(nan, nan, nan), 0);
}

TEST(compression_normals, every_index_unpacks_to_unit_length) {
  for (unsigned i = 0; i < 8192; ++i) {
    const auto v = compression::decompress::normal(uint16_t(i));
    const double length = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    ASSERT_NEAR(length, 1.0, 1e-6) << i;
  }
}

TEST(compression_normals, sign_bits_flip_exactly_their_component) {
  auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
  for (unsigned i = 0; i < 8192; ++i) {
    const auto base = compression::decompress::normal(uint16_t(i));
    for (unsigned signs = 0; signs < 8; ++signs) {
      const auto v = compression::decompress::normal(uint16_t(i | signs << 13));
      ASSERT_EQ(bits(v.x), bits(base.x) | (signs & 4 ? 0x80000000u : 0u)) << i << " " << signs;
      ASSERT_EQ(bits(v.y), bits(base.y) | (signs & 2 ? 0x80000000u : 0u)) << i << " " << signs;
      ASSERT_EQ(bits(v.z), bits(base.z) | (signs & 1 ? 0x80000000u : 0u)) << i << " " << signs;
    }
  }
}

TEST(compression_normals, random_unit_vectors_round_trip_closely) {
  std::mt19937 rng(5);
  std::normal_distribution<float> g;
  for (int i = 0; i < 100000; ++i) {
    float x = g(rng), y = g(rng), z = g(rng);
    const float l = std::sqrt(x * x + y * y + z * z);
    x /= l, y /= l, z /= l;
    const uint16_t p = compression::compress::normal(x, y, z);
    const auto v = compression::decompress::normal(p);
    ASSERT_GT(x * v.x + y * v.y + z * v.z, 0.999f) << x << " " << y << " " << z;  // within 2.6 degrees
    // Either an unfolded code (X + Y <= 126) or a folded one (X in 1..63, X + Y >= 128); never X + Y = 127.
    const unsigned gx = (p >> 7) & 63, gy = p & 127;
    ASSERT_TRUE(gx + gy <= 126 || (gx >= 1 && gx + gy >= 128)) << p;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// LZ4 packets and streams

struct packet_rec {
  size_t offset;    // in the stream
  uint32_t size;    // header included
  uint32_t unpacked;
};

std::vector<packet_rec> walk(const bytes& stream) {
  std::vector<packet_rec> out;
  for (size_t at = 0; at + 8 <= stream.size();) {
    const int size = compression::decompress::lz4_src_packet_size(stream.data() + at);
    const int unpacked = compression::decompress::lz4_dst_packet_size(stream.data() + at);
    out.push_back({at, uint32_t(size), uint32_t(unpacked)});
    if (size < 8) break;
    at += size_t(size);
  }
  return out;
}

bytes compress_stream(const bytes& raw) {
  bytes stream(compression::compress::lz4_stream_max_size(raw.size()));
  const int64_t size = compression::compress::lz4_stream(raw.data(), raw.size(), stream.data(), stream.size());
  EXPECT_GE(size, 0);
  stream.resize(size_t(std::max<int64_t>(size, 0)));
  return stream;
}

struct round_trip_case {
  const char* name;
  bytes raw;
};

// A case's data is made when the case runs, not when the tests are listed.
struct round_trip_source {
  const char* name;
  bytes (*make)();
};

const round_trip_source round_trip_sources[] = {
    {"random_1mib", [] { return random_bytes(1 << 20, 11); }},
    {"text_1mib", [] { return text_bytes(1 << 20, 12); }},
    {"empty", [] { return bytes{}; }},
    {"one_full_packet", [] { return text_bytes(0x30000, 13); }},
    {"one_byte_past_a_packet", [] { return text_bytes(0x30001, 14); }},
    {"three_packets_short_tail", [] { return text_bytes(0x30000 + 0x20000 + 5, 15); }},
};

class compression_lz4_round_trip : public testing::TestWithParam<round_trip_source> {
 public:
  static round_trip_case make(const round_trip_source& source) { return {source.name, source.make()}; }
};

TEST_P(compression_lz4_round_trip, stream_decodes_with_lz4_stream_and_liblz4) {
  const round_trip_case c = make(GetParam());
  SCOPED_TRACE(c.name);
  const bytes stream = compress_stream(c.raw);

  // Layout: the first packet up to 0x30000 bytes, later ones up to 0x20000, sizes adding up exactly.
  const auto packets = walk(stream);
  size_t total = 0, stream_bytes = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_LE(packets[i].unpacked, i == 0 ? 0x30000u : 0x20000u);
    EXPECT_LE(packets[i].size, uint32_t(compression::lz4_output_packet_size()));
    if (i + 1 < packets.size()) {
      EXPECT_EQ(packets[i].unpacked, i == 0 ? 0x30000u : 0x20000u);
    }
    total += packets[i].unpacked;
    stream_bytes += packets[i].size;
  }
  EXPECT_EQ(total, c.raw.size());
  EXPECT_EQ(stream_bytes, stream.size());
  EXPECT_EQ(packets.empty(), c.raw.empty());

  // The whole stream, into a destination of exactly the raw size (with and without yielding).
  for (bool yield : {false, true}) {
    bytes out(c.raw.size());
    EXPECT_EQ(compression::decompress::lz4_stream(stream.data(), out.data(), stream.size(), out.size(), yield),
              stream.size());
    EXPECT_EQ(out, c.raw);
  }

  // Packet by packet: liblz4's own dictionary decoder, and lz4_packet with the output in front as history.
  bytes by_lib(c.raw.size()), by_packet(c.raw.size());
  size_t at = 0;
  for (const auto& p : packets) {
    const int history = int(std::min<size_t>(at, 0x10000));
    const char* block = reinterpret_cast<const char*>(stream.data() + p.offset + 8);
    char* lib_out = reinterpret_cast<char*>(by_lib.data() + at);
    ASSERT_EQ(LZ4_decompress_safe_usingDict(block, lib_out, int(p.size) - 8, int(p.unpacked), lib_out - history,
                                            history),
              int(p.unpacked));
    ASSERT_EQ(compression::decompress::lz4_packet(stream.data() + p.offset, by_packet.data() + at, int(p.size),
                                                  int(std::min<size_t>(c.raw.size() - at, 0x30000)), history),
              int(p.unpacked));
    at += p.unpacked;
  }
  EXPECT_EQ(by_lib, c.raw);
  EXPECT_EQ(by_packet, c.raw);
}

INSTANTIATE_TEST_SUITE_P(compression, compression_lz4_round_trip, testing::ValuesIn(round_trip_sources),
                         [](const auto& info) { return std::string(info.param.name); });

// The input arrives in odd pieces through the fill delegate; the stream must equal the one made from contiguous memory.
TEST(compression_lz4, stream_writer_gathers_pieces_and_sinks_packets) {
  const bytes raw = text_bytes(0x30000 + 3 * 0x20000 + 777, 21);
  struct pieces {
    const bytes* raw;
    size_t at = 0;
    bytes out;
    int packets = 0;
    size_t fill(void* dst, size_t room) {
      const size_t n = std::min({room, raw->size() - at, size_t(4093)});
      std::memcpy(dst, raw->data() + at, n);
      at += n;
      return n;
    }
    bool sink(const void* p, int size) {
      const auto* b = static_cast<const uint8_t*>(p);
      EXPECT_EQ(compression::decompress::lz4_src_packet_size(p), size);
      out.insert(out.end(), b, b + size);
      ++packets;
      return true;
    }
  } s{&raw, 0, {}, 0};
  EXPECT_EQ(compression::compress::lz4_stream(compression::compress::stream_fill(&s, &pieces::fill),
                                              compression::compress::stream_sink(&s, &pieces::sink)),
            int64_t(raw.size()));
  EXPECT_EQ(s.packets, 5);
  EXPECT_EQ(s.out, compress_stream(raw));
}

TEST(compression_lz4, stream_writer_failures) {
  const bytes raw = text_bytes(0x40000, 22);
  // A destination one byte short of the stream.
  const bytes stream = compress_stream(raw);
  bytes small(stream.size() - 1);
  EXPECT_EQ(compression::compress::lz4_stream(raw.data(), raw.size(), small.data(), small.size()), -1);

  struct faulty {
    size_t fill_too_much(void*, size_t room) { return room + 1; }
    size_t fill_some(void* dst, size_t room) {
      std::memset(dst, 'x', room);
      return room;
    }
    bool refuse(const void*, int) { return false; }
    bool accept(const void*, int) { return true; }
  } f;
  using compression::compress::stream_fill;
  using compression::compress::stream_sink;
  EXPECT_EQ(compression::compress::lz4_stream(stream_fill(&f, &faulty::fill_too_much), stream_sink(&f, &faulty::accept)),
            -1);
  EXPECT_EQ(compression::compress::lz4_stream(stream_fill(&f, &faulty::fill_some), stream_sink(&f, &faulty::refuse)),
            -1);
}

TEST(compression_lz4, single_packet_decodes_the_same_with_lz4_and_lz4_stream) {
  const bytes raw = text_bytes(100000, 31);
  bytes packet(size_t(compression::compress::lz4_max_dst_packet_size(int(raw.size()))));
  const int size = compression::compress::lz4(raw.data(), packet.data(), int(raw.size()));
  ASSERT_GT(size, 8);
  EXPECT_EQ(compression::decompress::lz4_src_packet_size(packet.data()), size);
  EXPECT_EQ(compression::decompress::lz4_dst_packet_size(packet.data()), int(raw.size()));

  bytes a(raw.size()), b(raw.size());
  EXPECT_EQ(compression::decompress::lz4(packet.data(), a.data(), size, int(a.size())), int(raw.size()));
  EXPECT_EQ(compression::decompress::lz4_stream(packet.data(), b.data(), size_t(size), b.size(), false), size_t(size));
  EXPECT_EQ(a, raw);
  EXPECT_EQ(b, raw);

  // The stream writer's one-packet stream too.
  const bytes stream = compress_stream(raw);
  bytes c(raw.size());
  EXPECT_EQ(compression::decompress::lz4(stream.data(), c.data(), int(stream.size()), int(c.size())), int(raw.size()));
  EXPECT_EQ(c, raw);
}

TEST(compression_lz4, packet_sizes_and_bare_blocks) {
  EXPECT_EQ(compression::lz4_output_packet_size(), 197403);
  EXPECT_EQ(compression::compress::lz4_max_dst_packet_size(0x30000), 197403);
  EXPECT_EQ(compression::compress::lz4_max_dst_packet_size(0), LZ4_compressBound(0) + 8);
  EXPECT_EQ(compression::compress::lz4_max_dst_packet_size(-1), 0);

  const bytes raw = random_bytes(5000, 41);
  bytes block(size_t(LZ4_compressBound(int(raw.size())))), out(raw.size());
  const int n = compression::compress::lz4_noprefix(raw.data(), block.data(), int(raw.size()));
  ASSERT_GT(n, 0);
  EXPECT_EQ(compression::decompress::lz4_noprefix(block.data(), out.data(), n, int(out.size())), int(raw.size()));
  EXPECT_EQ(out, raw);
  EXPECT_LT(compression::decompress::lz4_noprefix(block.data(), out.data(), n, int(out.size()) - 1), 0);
}

// A stream compressed against an explicit dictionary: loadDict on the writer, lz4_usingDict on the reader.
TEST(compression_lz4, compressor_with_loaded_dictionary) {
  const bytes dict = text_bytes(0x10000, 51);
  const bytes raw = text_bytes(0x8000, 52);
  compression::compress::lz4_stream_compressor c;
  EXPECT_EQ(c.loadDict(dict.data(), int(dict.size())), int(dict.size()));
  bytes packet(size_t(compression::compress::lz4_max_dst_packet_size(int(raw.size()))));
  const int size = c.compress_continue(raw.data(), packet.data(), int(raw.size()), int(packet.size()));
  ASSERT_GT(size, 8);

  bytes out(raw.size());
  EXPECT_EQ(compression::decompress::lz4_usingDict(packet.data(), out.data(), size, int(out.size()), dict.data(),
                                                   int(dict.size())),
            int(raw.size()));
  EXPECT_EQ(out, raw);
  // Without the dictionary the block cannot decode to its size.
  EXPECT_EQ(compression::decompress::lz4(packet.data(), out.data(), size, int(out.size())), 0);
  EXPECT_LT(compression::decompress::lz4_usingDict(packet.data(), out.data(), 7, int(out.size()), dict.data(),
                                                   int(dict.size())),
            0);

  // Bare blocks of the same stream; reset forgets the dictionary.
  c.reset();
  bytes block(size_t(LZ4_compressBound(int(raw.size()))));
  const int n = c.compress_continue_noprefix(raw.data(), block.data(), int(raw.size()), int(block.size()));
  ASSERT_GT(n, 0);
  EXPECT_EQ(compression::decompress::lz4_noprefix(block.data(), out.data(), n, int(out.size())), int(raw.size()));
  EXPECT_EQ(out, raw);
}

// Damaged headers and blocks: every one fails with 0, and nothing outside the buffers is touched (the buffers are
// exact-size heap blocks, so the address sanitizer sees any stray access).
TEST(compression_lz4, damaged_streams_fail) {
  const bytes raw = text_bytes(0x30000 + 0x10000, 61);
  const bytes good = compress_stream(raw);
  const auto packets = walk(good);
  ASSERT_EQ(packets.size(), 2u);
  const size_t second = packets[1].offset;
  bytes control(raw.size());
  ASSERT_EQ(compression::decompress::lz4_stream(good.data(), control.data(), good.size(), control.size(), false),
            good.size());

  auto put32 = [](bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
  struct damage_case {
    const char* name;
    std::function<void(bytes& stream, size_t& src_size, size_t& dst_size)> damage;
  };
  const damage_case cases[] = {
      {"packet size below the header", [&](bytes& s, size_t&, size_t&) { put32(s, 0, 7); }},
      {"packet size zero", [&](bytes& s, size_t&, size_t&) { put32(s, second, 0); }},
      {"first packet beyond the source", [&](bytes& s, size_t&, size_t&) { put32(s, 0, uint32_t(s.size() + 1)); }},
      {"last packet beyond the source", [&](bytes& s, size_t&, size_t&) { put32(s, second, packets[1].size + 1); }},
      {"huge packet size", [&](bytes& s, size_t&, size_t&) { put32(s, 0, 0xFFFFFFF0u); }},
      {"unpacked size beyond the destination", [&](bytes&, size_t&, size_t& d) { d -= 1; }},
      {"unpacked size above a packet", [&](bytes& s, size_t&, size_t& d) { put32(s, 4, 0x30001), d += 1; }},
      {"block longer than its unpacked size", [&](bytes& s, size_t&, size_t&) { put32(s, 4, 0x30000 - 1); }},
      {"block shorter than its unpacked size",
       [&](bytes& s, size_t&, size_t& d) { put32(s, second + 4, packets[1].unpacked + 1), d += 1; }},
      {"truncated source", [&](bytes&, size_t& n, size_t&) { n -= 1; }},
      {"trailing partial header", [&](bytes& s, size_t& n, size_t&) { s.resize(n + 5, 0), n += 5; }},
      {"block cut short", [&](bytes& s, size_t&, size_t&) { put32(s, second, packets[1].size - 1); }},
  };
  for (const auto& c : cases) {
    bytes stream = good;
    size_t src_size = stream.size(), dst_size = raw.size();
    c.damage(stream, src_size, dst_size);
    bytes src(stream.begin(), stream.begin() + std::ptrdiff_t(std::min(src_size, stream.size())));
    src.shrink_to_fit();
    bytes out(dst_size);
    EXPECT_EQ(compression::decompress::lz4_stream(src.data(), out.data(), src_size, out.size(), false), 0u) << c.name;
  }
}

// A first packet whose match reaches in front of the destination: the decoders must refuse it, not read there.
TEST(compression_lz4, match_before_the_destination_is_refused) {
  // Block: token (4 literals, match length 4 + 15), "abcd", offset 16 (only 4 bytes decoded so far), then 12 literals.
  const uint8_t block[] = {0x4F, 'a', 'b', 'c', 'd', 16, 0, 0, 0xC0, 'l', 'a', 's', 't', ' ', 'l', 'i', 't', 'e', 'r', 'a', 'l'};
  bytes packet(8 + sizeof block);
  const uint32_t header[2] = {uint32_t(packet.size()), 4 + 19 + 12};
  std::memcpy(packet.data(), header, 8);
  std::memcpy(packet.data() + 8, block, sizeof block);

  bytes out(35);
  EXPECT_EQ(compression::decompress::lz4_stream(packet.data(), out.data(), packet.size(), out.size(), false), 0u);
  EXPECT_EQ(compression::decompress::lz4(packet.data(), out.data(), int(packet.size()), int(out.size())), 0);
  EXPECT_EQ(compression::decompress::lz4_packet(packet.data(), out.data(), int(packet.size()), int(out.size()), 0), 0);

  // With 16 bytes of history in front it is a valid packet.
  bytes framed(16 + 35, 'h');
  EXPECT_EQ(compression::decompress::lz4_packet(packet.data(), framed.data() + 16, int(packet.size()), 35, 16), 35);
  EXPECT_EQ(std::string(framed.begin() + 16, framed.end()), "abcd" + std::string(12, 'h') + "abcdhhhlast literal");
}

struct packet_damage_case {
  const char* name;
  int packet_size_delta;   // change of the size handed to the decoder
  uint32_t header_size;    // 0: keep
  int unpacked_delta;      // change of the header's unpacked size
  int capacity_delta;      // change of the destination capacity
};

TEST(compression_lz4, damaged_packets_fail) {
  const bytes raw = text_bytes(50000, 71);
  bytes good(size_t(compression::compress::lz4_max_dst_packet_size(int(raw.size()))));
  const int size = compression::compress::lz4(raw.data(), good.data(), int(raw.size()));
  good.resize(size_t(size));

  const packet_damage_case cases[] = {
      {"size handed below the header", 8 - size - 1, 0, 0, 0},
      {"header size beyond the size handed", -1, 0, 0, 0},
      {"header size below 8", 0, 4, 0, 0},
      {"header unpacked size one less", 0, 0, -1, 0},
      {"header unpacked size one more", 0, 0, +1, +1},
      {"destination too small", 0, 0, 0, -1},
  };
  bytes control(raw.size());
  ASSERT_EQ(compression::decompress::lz4(good.data(), control.data(), size, int(control.size())), int(raw.size()));
  for (const auto& c : cases) {
    bytes packet = good;
    if (c.header_size) std::memcpy(packet.data(), &c.header_size, 4);
    const uint32_t unpacked = uint32_t(int(raw.size()) + c.unpacked_delta);
    std::memcpy(packet.data() + 4, &unpacked, 4);
    const int handed = size + c.packet_size_delta;
    packet.resize(size_t(std::max(handed, 0)));
    packet.shrink_to_fit();
    bytes out(size_t(int(raw.size()) + c.capacity_delta));
    EXPECT_EQ(compression::decompress::lz4(packet.data(), out.data(), handed, int(out.size())), 0) << c.name;
    EXPECT_EQ(compression::decompress::lz4_packet(packet.data(), out.data(), handed, int(out.size()), 0), 0) << c.name;
  }
}

}  // namespace
