#include "uCore/vfs/ropen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "uCore/compression/lz4_stream.h"
#include "uCore/package_fixture.h"
#include "uCore/vfs/package_registry.h"
#include "uCore/vfs/package_writer.h"

namespace {

using namespace package_test;
using vfs::package_registry;

std::string text_of(const vfs::ireader_ptr& r) {
  return r ? std::string(reinterpret_cast<const char*>(r->data()), r->length()) : "<null>";
}

uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t v;
  std::memcpy(&v, &bytes[at], 4);
  return v;
}

// Unpacked sizes of the packets of a stream in a data file.
std::vector<uint32_t> packet_sizes(const std::vector<uint8_t>& data, const vfs::package_placement_rec& where) {
  std::vector<uint32_t> sizes;
  for (uint32_t at = where.offset; at < where.offset + where.stored_size; at += u32_at(data, at))
    sizes.push_back(u32_at(data, at + 4));
  return sizes;
}

// The blocks a block reader hands over; it accepts `accept` of them.
struct block_log {
  int take(void*& block, unsigned long size, const char* name) {
    sizes.push_back(uint32_t(size));
    bytes.append(static_cast<const char*>(block), size);
    names_match = names_match && expected_name == name;
    return int(sizes.size()) < accept ? 1 : 0;
  }
  vfs::block_delegate delegate() { return vfs::block_delegate(this, &block_log::take); }

  std::vector<uint32_t> sizes;
  std::string bytes;
  std::string expected_name;
  bool names_match = true;
  int accept = 1 << 30;
};

// The same texts stored as they are ("s\<n>") and as LZ4 streams ("z\<n>") in one data file.
class opening : public ::testing::Test {
 protected:
  static constexpr uint32_t sizes[] = {0, 1, 0x30000, 0x30001, 0x100000};

  void SetUp() override {
    const uint16_t p = index.add_package("d.vfs0");
    for (uint32_t n : sizes) {
      const std::string text = text_bytes(n, n + 7);
      originals.push_back(text);
      stored.push_back(data.add_stored(text.data(), n));
      packed.push_back(data.add_lz4(text.data(), n));
      index.add_file(("s\\" + std::to_string(n)).c_str(), p, stored.back());
      index.add_file(("z\\" + std::to_string(n)).c_str(), p, packed.back());
    }
    index.add_file("tex\\wall.2048", p, data.add_stored("big", 3));
    index.add_file("tex\\wall.1024", p, data.add_stored("small", 5));
    write_file(dir.file("content.vfx"), index.image());
    write_file(dir.file("d.vfs0"), data.bytes());
  }

  std::string stored_slice(size_t i) const {
    const vfs::package_placement_rec& w = packed[i];
    return std::string(reinterpret_cast<const char*>(data.bytes().data()) + w.offset, w.stored_size);
  }

  temp_folder dir;
  vfs::package_index_writer index{kind::base};
  vfs::package_data_writer data;
  std::vector<std::string> originals;
  std::vector<vfs::package_placement_rec> stored, packed;
};

TEST_F(opening, stored_and_compressed_files_open_to_the_same_bytes) {
  package_registry registry(dir.root().c_str(), nullptr, 0);
  const std::vector<std::vector<uint32_t>> packets = {
      {}, {1}, {0x30000}, {0x30000, 1}, {0x30000, 0x30000, 0x30000, 0x30000, 0x30000, 0x10000}};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const uint32_t n = sizes[i];
    const std::string s = "s\\" + std::to_string(n), z = "z\\" + std::to_string(n);
    EXPECT_EQ(packet_sizes(data.bytes(), packed[i]), packets[i]) << n;
    if (n) {
      EXPECT_NE(packed[i].stored_size, n) << n;
    }
    uint32_t unpacked = 77;
    EXPECT_EQ(text_of(vfs::ropen_package(&registry, s.c_str(), false, &unpacked)), originals[i]) << n;
    EXPECT_EQ(unpacked, 0u);
    EXPECT_EQ(text_of(vfs::ropen_package(&registry, z.c_str(), false, &unpacked)), originals[i]) << n;
    EXPECT_EQ(unpacked, n) << n;
    // Raw: the stored bytes as they are.
    EXPECT_EQ(text_of(vfs::ropen_package(&registry, z.c_str(), true, &unpacked)), stored_slice(i)) << n;
    EXPECT_EQ(unpacked, n) << n;
    EXPECT_EQ(text_of(vfs::ropen_package(&registry, s.c_str(), true, &unpacked)), originals[i]) << n;
    EXPECT_EQ(unpacked, 0u);
  }
  EXPECT_EQ(vfs::ropen_package(&registry, "z\\missing", false, nullptr), nullptr);
  EXPECT_EQ(vfs::ropen_package(&registry, "z", false, nullptr), nullptr);  // a folder
  EXPECT_EQ(vfs::ropen_package(nullptr, "z\\1", false, nullptr), nullptr);
  // Buffers of 64 bytes and more are 64-byte aligned.
  vfs::ireader_ptr big = vfs::ropen_package(&registry, "z\\196609", false, nullptr);
  ASSERT_TRUE(big);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(big->data()) % 64, 0u);
  EXPECT_NE(big->dcast_autofree_reader(), nullptr);
}

TEST_F(opening, a_2048_file_needs_a_complete_package) {
  package_registry registry(dir.root().c_str(), nullptr, 0);  // no data file opened: every package at 0 %
  EXPECT_EQ(text_of(registry.ropen("tex\\wall.2048")), "<null>");
  EXPECT_EQ(text_of(registry.ropen("tex\\wall.1024")), "small");
  registry.init_states();
  EXPECT_EQ(text_of(registry.ropen("tex\\wall.2048")), "big");
}

TEST_F(opening, the_process_registry_opens_raw_and_buffered) {
  global_content content(dir.path);
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const uint32_t n = sizes[i];
    const std::string s = "s\\" + std::to_string(n), z = "z\\" + std::to_string(n);
    auto [raw, unpacked] = vfs::ropen_raw(z.c_str());
    EXPECT_EQ(text_of(raw), stored_slice(i)) << n;
    EXPECT_EQ(unpacked, n);
    auto [plain, none] = vfs::ropen_raw(s.c_str());
    EXPECT_EQ(text_of(plain), originals[i]) << n;
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(text_of(vfs::ropen(z.c_str())), originals[i]) << n;
    EXPECT_EQ(text_of(vfs::ropen_revision(z.c_str(), vfs::revision_data::of_revision(-1))), originals[i]) << n;
  }
  auto [missing, size] = vfs::ropen_raw("z\\nothing");
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(size, 0u);

  // Into a caller's buffer: nothing when the first block does not fit, whole blocks while they fit.
  const std::string& big = originals[4];
  std::vector<char> buffer(0x100000, '#');
  vfs::rbuffered("z\\1048576", buffer.data(), 0x2FFFF);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(0x100000, '#'));
  vfs::rbuffered("z\\1048576", buffer.data(), 0x40000);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 0x30000), big.substr(0, 0x30000));
  EXPECT_EQ(std::string(buffer.begin() + 0x30000, buffer.end()), std::string(0x100000 - 0x30000, '#'));
  vfs::rbuffered("s\\1048576", buffer.data(), buffer.size());
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), big);

  block_log log;
  log.expected_name = "z\\196609";
  vfs::rbuffered("z\\196609", log.delegate());
  EXPECT_EQ(log.bytes, originals[3]);
  EXPECT_TRUE(log.names_match);
}

TEST_F(opening, block_readers_hand_whole_blocks_until_the_delegate_stops) {
  package_registry registry(dir.root().c_str(), nullptr, 0);
  const std::vector<uint32_t> blocks = {0x30000, 0x30000, 0x30000, 0x30000, 0x30000, 0x10000};
  struct case_rec {
    const char* path;
    bool raw;
    int accept;
  };
  const case_rec cases[] = {{"z\\1048576", false, 100}, {"s\\1048576", false, 100}, {"s\\1048576", true, 100},
                            {"z\\1048576", false, 2},   {"s\\1048576", false, 1},   {"z\\196608", false, 100}};
  for (const case_rec& c : cases) {
    block_log log;
    log.expected_name = c.path;
    log.accept = c.accept;
    vfs::rbuffered_package(&registry, c.path, log.delegate(), c.raw);
    const bool whole = std::string(c.path) != "z\\196608";
    const std::vector<uint32_t> expected_all = whole ? blocks : std::vector<uint32_t>{0x30000};
    const size_t calls = std::min<size_t>(expected_all.size(), size_t(c.accept));
    EXPECT_EQ(log.sizes, std::vector<uint32_t>(expected_all.begin(), expected_all.begin() + long(calls))) << c.path;
    const std::string& original = whole ? originals[4] : originals[2];
    EXPECT_EQ(log.bytes, original.substr(0, log.bytes.size())) << c.path;
    EXPECT_TRUE(log.names_match);
  }
  // Raw blocks of a stream are its stored bytes.
  block_log raw;
  raw.expected_name = "z\\1048576";
  vfs::rbuffered_package(&registry, "z\\1048576", raw.delegate(), true);
  EXPECT_EQ(raw.bytes, stored_slice(4));
  // Nothing for an empty or unknown file.
  block_log nothing;
  vfs::rbuffered_package(&registry, "z\\0", nothing.delegate(), false);
  vfs::rbuffered_package(&registry, "z\\none", nothing.delegate(), false);
  EXPECT_TRUE(nothing.sizes.empty());
}

TEST(file_read, copies_blocks_while_they_fit) {
  char out[8] = {};
  vfs::file_read target(out, 5);
  char first[] = "abc", second[] = "de", third[] = "f";
  void* p = first;
  EXPECT_EQ(target.execute(p, 3, "x"), 1);
  p = second;
  EXPECT_EQ(target.execute(p, 2, "x"), 1);
  p = third;
  EXPECT_EQ(target.execute(p, 1, "x"), 0);
  EXPECT_STREQ(out, "abcde");
  EXPECT_EQ(target.room, 0u);
}

TEST(ropen_os, reads_whole_os_files) {
  temp_folder dir;
  const std::string text = text_bytes(0x30001, 3);
  write_file(dir.file("a.bin"), std::vector<uint8_t>(text.begin(), text.end()));
  write_file(dir.file("empty.bin"), {});
  long mtime = 0;
  vfs::ireader_ptr r = vfs::ropen_os(dir.file("a.bin").c_str(), 0, &mtime);
  EXPECT_EQ(text_of(r), text);
  struct stat st {};
  ASSERT_EQ(stat(dir.file("a.bin").c_str(), &st), 0);
  EXPECT_EQ(mtime, long(st.st_mtime));
  vfs::ireader_ptr empty = vfs::ropen_os(dir.file("empty.bin").c_str());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->length(), 0u);
  EXPECT_EQ(vfs::ropen_os(dir.file("none.bin").c_str()), nullptr);
  EXPECT_EQ(vfs::ropen_os(dir.path.c_str()), nullptr);  // a folder
  EXPECT_EQ(vfs::ropen_os(nullptr), nullptr);
  std::string backslashed = dir.file("a.bin");
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  EXPECT_EQ(text_of(vfs::ropen_os(backslashed.c_str())), text);

  block_log log;
  log.expected_name = dir.file("a.bin");
  vfs::rbuffered_os(dir.file("a.bin").c_str(), log.delegate());
  EXPECT_EQ(log.sizes, (std::vector<uint32_t>{0x30000, 1}));
  EXPECT_EQ(log.bytes, text);
  {
    global_content content(dir.path);
    EXPECT_EQ(text_of(vfs::ropen_os("@bundle/a.bin")), text);
  }
}

// A data file cut short after the registry opened it: the read comes back short, which fails the open.
TEST(ropen, a_short_read_of_a_data_file_fails_the_open) {
  temp_folder dir;
  vfs::package_index_writer index(kind::base);
  vfs::package_data_writer data;
  const uint16_t p = index.add_package("d.vfs0");
  const std::string first = text_bytes(5000, 1), second = text_bytes(5000, 2);
  index.add_file("first.bin", p, data.add_stored(first.data(), 5000));
  index.add_file("second.bin", p, data.add_lz4(second.data(), 5000));
  write_file(dir.file("content.vfx"), index.image());
  write_file(dir.file("d.vfs0"), data.bytes());
  package_registry registry(dir.root().c_str(), nullptr, 0);
  registry.init_states();
  ASSERT_EQ(truncate(dir.file("d.vfs0").c_str(), 5000 + 10), 0);
  log_watch watch("second.bin");
  EXPECT_EQ(text_of(registry.ropen("second.bin")), "<null>");
  EXPECT_EQ(watch.count(), 1);
  block_log log;
  vfs::rbuffered_package(&registry, "second.bin", log.delegate(), false);
  EXPECT_TRUE(log.sizes.empty());
  EXPECT_EQ(text_of(registry.ropen("first.bin")), first);
}

// Damaged streams fail their own file only, and a block reader never hands over a block that did not decode.
TEST(ropen, damaged_streams_open_as_null) {
  temp_folder dir;
  vfs::package_index_writer index(kind::base);
  vfs::package_data_writer data;
  const uint16_t p = index.add_package("d.vfs0");
  const uint32_t n = 0x70000;
  const std::string text = text_bytes(n, 11);
  const std::vector<uint8_t> stream = vfs::package_lz4_stream(text.data(), n);
  const uint32_t p0 = u32_at(stream, 0), p1 = u32_at(stream, p0);
  auto poke32 = [](std::vector<uint8_t>& s, size_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); };

  struct case_rec {
    const char* what;
    std::function<void(std::vector<uint8_t>&, vfs::package_placement_rec&)> damage;
  };
  const case_rec cases[] = {
      {"packet larger than the file", [&](auto& s, auto&) { poke32(s, 0, uint32_t(s.size()) + 1); }},
      {"packet shorter than a header", [&](auto& s, auto&) { poke32(s, p0, 4); }},
      {"packet larger than a block can pack", [&](auto& s, auto&) { poke32(s, 4, 0x30001); }},
      {"first packet of less than a block", [&](auto& s, auto&) { poke32(s, 4, 0x20000); }},
      {"body damaged", [&](auto& s, auto&) { for (uint32_t i = p0 + 20; i < p0 + 60; ++i) s[i] = 0xFF; }},
      {"last packet cut off", [&](auto&, auto& w) { w.stored_size = p0 + p1; }},
      {"bytes after the last packet", [&](auto& s, auto& w) {
         s.insert(s.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
         w.stored_size = uint32_t(s.size());
       }},
      {"larger unpacked size", [&](auto&, auto& w) { w.unpacked_size = n + 1; }},
      {"smaller unpacked size", [&](auto&, auto& w) { w.unpacked_size = n - 1; }},
      {"more than lz4 can unpack", [&](auto&, auto& w) { w.unpacked_size = 0xF0000000u; }},
  };
  std::vector<std::string> names;
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::vector<uint8_t> s = stream;
    vfs::package_placement_rec where{0, n, uint32_t(s.size())};
    cases[i].damage(s, where);
    const vfs::package_placement_rec at = data.add_stored(s.data(), uint32_t(s.size()));
    where.offset = at.offset;
    names.push_back("bad\\" + std::to_string(i));
    index.add_file(names.back().c_str(), p, where);
  }
  index.add_file("good.bin", p, data.add_lz4(text.data(), n));
  write_file(dir.file("content.vfx"), index.image());
  write_file(dir.file("d.vfs0"), data.bytes());
  package_registry registry(dir.root().c_str(), nullptr, 0);

  for (size_t i = 0; i < std::size(cases); ++i) {
    log_watch watch(names[i]);
    EXPECT_EQ(registry.ropen(names[i].c_str()), nullptr) << cases[i].what;
    EXPECT_EQ(watch.count(), 1) << cases[i].what;
    block_log log;
    log.expected_name = names[i];
    vfs::rbuffered_package(&registry, names[i].c_str(), log.delegate(), false);
    EXPECT_LT(log.bytes.size(), size_t(n)) << cases[i].what;
    EXPECT_EQ(log.bytes, text.substr(0, log.bytes.size())) << cases[i].what;  // only blocks that decoded
  }
  EXPECT_EQ(text_of(registry.ropen("good.bin")), text);
}

// Opens from several threads at once: every read sees its own file (the data-file position is never shared).
TEST(ropen, threads_open_files_at_once) {
  temp_folder dir;
  vfs::package_index_writer index(kind::base);
  vfs::package_data_writer data;
  const uint16_t p = index.add_package("d.vfs0");
  std::vector<std::string> texts;
  for (int i = 0; i < 8; ++i) {
    texts.push_back(text_bytes(0x8000 + 999 * i, uint32_t(i)));
    const std::string name = "f\\" + std::to_string(i);
    index.add_file(name.c_str(), p,
                   i % 2 ? data.add_lz4(texts.back().data(), uint32_t(texts.back().size()))
                         : data.add_stored(texts.back().data(), uint32_t(texts.back().size())));
  }
  write_file(dir.file("content.vfx"), index.image());
  write_file(dir.file("d.vfs0"), data.bytes());
  package_registry registry(dir.root().c_str(), nullptr, 0);
  registry.init_states();

  constexpr int thread_count = 4;
  std::latch start(thread_count);
  std::vector<int> failures(thread_count, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < 40; ++round) {
        const int i = (round + t) % 8;
        const std::string name = "f\\" + std::to_string(i);
        if (text_of(registry.ropen(name.c_str())) != texts[size_t(i)]) ++failures[size_t(t)];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
