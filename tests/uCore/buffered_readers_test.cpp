#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <atomic>
#include <random>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "uCore/compression/lz4_stream.h"
#include "uCore/streaming/streaming_server.h"
#include "uCore/vfs/buffered_readers.h"
#include "uCore/vfs/ropen.h"
#include "uCore/vfs/package_writer.h"
#include "support/temp_folder.h"
#include "uCore/packaged_content_fixture.h"

namespace {

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A gate on the download stage: an item that holds "IO-download" until released.
struct gate_item : streaming::wi {
  gate_item(std::binary_semaphore& reached, std::binary_semaphore& hold) : reached_(reached), hold_(hold) {}
  void _download() override {
    reached_.release();
    hold_.acquire();
  }
  void _decompress() override {}
  std::binary_semaphore& reached_;
  std::binary_semaphore& hold_;
};

// A temporary folder and a running streaming server as the engine's `g_streamer`.
class buffered_readers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.made());
    server.initialize();
    g_streamer = &server;
  }
  void TearDown() override {
    g_streamer = nullptr;
    server.destroy();
  }
  std::string file(const char* name, const std::vector<uint8_t>& bytes) {
    const std::string path = root + "/" + name;
    write_bytes(path, bytes);
    return path;
  }

  test_support::temp_folder folder{"kovex_br"};
  const std::string root = folder.path;
  streaming::server server;
};

// Reads of random positions and sizes, within and past the end, against the bytes themselves.
template <class reader_t, class read_fn>
void compare_random_reads(reader_t& r, const std::vector<uint8_t>& bytes, uint32_t seed, read_fn read) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  for (int i = 0; i < 120; ++i) {
    const uint32_t at = uint32_t(rng() % (bytes.size() + 1));
    const uint32_t n = uint32_t(rng() % 0x9000);
    out.assign(n, 0xCD);
    r.seek(at);
    const uint32_t got = read(r, out.data(), n);
    const uint32_t expected = std::min<uint32_t>(n, uint32_t(bytes.size()) - at);
    ASSERT_EQ(got, expected) << "read of " << n << " at " << at;
    ASSERT_EQ(0, std::memcmp(out.data(), bytes.data() + at, expected));
    for (uint32_t k = expected; k < n; ++k) ASSERT_EQ(out[k], 0) << "the part past the end is zero-filled";
    ASSERT_EQ(r.tell(), at + expected);
  }
}

TEST_F(buffered_readers, sb_file_reads_os_files_like_the_bytes_themselves) {
  struct item {
    uint32_t size, buffer;
  };
  const item items[] = {{0x10000, 0x800}, {0x12345, 0x1000}, {0x30001, 0x10000}, {0x5000, 0x20000}};
  for (const item& c : items) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " buffer " << c.buffer);
    const auto bytes = random_bytes(c.size, c.size);
    const std::string path = file("sb.bin", bytes);
    vfs::sb_file r(path.c_str(), c.buffer, nullptr, true);
    ASSERT_TRUE(r.found());
    EXPECT_EQ(r.length(), c.size);
    compare_random_reads(r, bytes, c.size, [](vfs::sb_file& f, void* d, uint32_t n) { return f.read(d, n); });
  }
}

TEST_F(buffered_readers, sb_file_with_a_callers_buffer_and_backslash_paths) {
  const auto bytes = random_bytes(0x2345, 7);
  const std::string path = file("caller.bin", bytes);
  std::string backslashed = path;
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  std::vector<uint8_t> buffer(0x1000);
  vfs::sb_file r(backslashed.c_str(), uint32_t(buffer.size()), buffer.data(), true);
  EXPECT_EQ(r.buffer(), buffer.data());
  std::vector<uint8_t> out(bytes.size());
  EXPECT_EQ(r.read(out.data(), uint32_t(out.size())), bytes.size());
  EXPECT_EQ(out, bytes);
  EXPECT_FALSE(r.failed());
}

TEST_F(buffered_readers, reads_past_the_end_are_cut_and_flagged) {
  const auto bytes = random_bytes(0x1800, 3);
  const std::string path = file("end.bin", bytes);
  std::vector<uint8_t> out(0x100, 0xEE);

  vfs::sb_file sb(path.c_str(), 0x800, nullptr, true);
  sb.seek(0x1780);
  EXPECT_EQ(sb.read(out.data(), 0x100), 0x80u);
  EXPECT_TRUE(sb.failed());
  EXPECT_EQ(0, std::memcmp(out.data(), bytes.data() + 0x1780, 0x80));
  EXPECT_EQ(out[0x80], 0);
  sb.seek(0x5000);  // far past the end
  EXPECT_EQ(sb.read(out.data(), 0x10), 0u);

  vfs::db_file_ptr db(new vfs::db_file(path.c_str(), 0x800, true));
  db->seek(0x17F0);
  EXPECT_EQ(db->read(out.data(), 0x100), 0x1800u);
  EXPECT_TRUE(db->failed());

  vfs::lz4_file lz(path.c_str(), true);
  EXPECT_TRUE(lz.stored());
  lz.seek(0x17FF);
  EXPECT_EQ(lz.read(out.data(), 0x100), 1u);
  EXPECT_TRUE(lz.failed());
}

TEST_F(buffered_readers, absent_files_give_empty_readers) {
  const std::string path = root + "/absent.bin";
  uint8_t out[16];
  vfs::sb_file sb(path.c_str(), 0x1000, nullptr, true);
  EXPECT_FALSE(sb.found());
  EXPECT_EQ(sb.length(), 0u);
  EXPECT_EQ(sb.read(out, sizeof(out)), 0u);
  EXPECT_TRUE(sb.failed());

  vfs::db_file_ptr db(new vfs::db_file(path.c_str(), 0x1000, true));
  EXPECT_EQ(db->length(), 0u);
  EXPECT_EQ(db->read(out, sizeof(out)), 0u);
  EXPECT_EQ(db->pending(), 0);

  vfs::lz4_file lz(path.c_str(), true);
  EXPECT_EQ(lz.length(), 0u);
  EXPECT_EQ(lz.read(out, sizeof(out)), 0u);

  vfs::sb_file packaged("no_such_folder\\no_such_file.bin", 0x1000, nullptr, false);
  EXPECT_FALSE(packaged.found());
  EXPECT_EQ(packaged.read(out, sizeof(out)), 0u);
}

TEST_F(buffered_readers, db_file_over_three_windows_reads_once_and_exchanges_twice) {
  const uint32_t window = 0x10000;
  const auto bytes = random_bytes(3 * window - 0x123, 11);
  const std::string path = file("db.bin", bytes);
  vfs::db_file_ptr db(new vfs::db_file(path.c_str(), window, true));
  std::vector<uint8_t> out(bytes.size());
  uint32_t done = 0;
  while (done < out.size()) {
    const uint32_t n = std::min<uint32_t>(0x3001, uint32_t(out.size()) - done);
    EXPECT_EQ(db->read(out.data() + done, n), done + n);
    done += n;
  }
  EXPECT_EQ(out, bytes);
  EXPECT_EQ(db->sync_reads(), 1u);
  EXPECT_EQ(db->exchanges(), 2u);
  EXPECT_FALSE(db->failed());
  db.reset();  // waits for nothing: the last window queues no prefetch
}

TEST_F(buffered_readers, db_file_random_reads_match_with_and_without_the_server) {
  const auto bytes = random_bytes(0x2A000, 5);
  const std::string path = file("dbr.bin", bytes);
  for (bool with_server : {true, false}) {
    SCOPED_TRACE(with_server ? "prefetching" : "synchronous");
    g_streamer = with_server ? &server : nullptr;
    vfs::db_file_ptr db(new vfs::db_file(path.c_str(), 0x4000, true));
    compare_random_reads(*db, bytes, 99, [](vfs::db_file& f, void* d, uint32_t n) {
      const uint32_t from = f.tell();
      return f.read(d, n) - from;
    });
    if (!with_server) {
      EXPECT_EQ(db->exchanges(), 0u);
    }
  }
  g_streamer = &server;
}

TEST_F(buffered_readers, db_file_waits_for_its_prefetch_before_it_is_destroyed) {
  const auto bytes = random_bytes(0x3000, 13);
  const std::string path = file("wait.bin", bytes);
  std::binary_semaphore reached(0), hold(0);
  server.add_hi(new gate_item(reached, hold));
  reached.acquire();  // "IO-download" is held: the prefetch below stays queued

  vfs::db_file_ptr db(new vfs::db_file(path.c_str(), 0x1000, true));
  EXPECT_EQ(db->pending(), 1);
  std::atomic<bool> released{false};
  bool released_before_destroyed = false;
  std::thread destroyer([&] {
    db.reset();  // returns only once the prefetch has filled the back buffer and dropped the counter
    released_before_destroyed = released.load();
  });
  released.store(true);
  hold.release();
  destroyer.join();
  EXPECT_TRUE(released_before_destroyed);
}

TEST_F(buffered_readers, db_file_prefetch_counter_returns_to_zero) {
  const auto bytes = random_bytes(0x2000, 17);
  const std::string path = file("count.bin", bytes);
  std::binary_semaphore reached(0), hold(0);
  server.add_hi(new gate_item(reached, hold));
  reached.acquire();  // "IO-download" is held until the counter has been seen
  vfs::db_file_ptr db(new vfs::db_file(path.c_str(), 0x1000, true));
  EXPECT_EQ(db->pending(), 1);  // the second window waits to be prefetched
  hold.release();
  std::vector<uint8_t> out(0x1010);
  EXPECT_EQ(db->read(out.data(), 0x1010), 0x1010u);
  EXPECT_EQ(0, std::memcmp(out.data(), bytes.data(), 0x1010));
  EXPECT_EQ(db->exchanges(), 1u);
  EXPECT_EQ(db->sync_reads(), 1u);
  EXPECT_EQ(db->pending(), 0);  // the last window queues nothing
  db.reset();
}

// One data file: a stored file at offset 0x1234, LZ4 streams of one, two and four packets, an incompressible stream
// longer than its bytes, a stored file read through lz4_file, and a stream whose second packet is damaged.
class packaged_readers : public buffered_readers {
 protected:
  void SetUp() override {
    buffered_readers::SetUp();
    vfs::package_data_writer data;
    vfs::package_index_writer index;
    const uint16_t package = index.add_package("data0.bin");
    const auto pad = test_content::noise(0x1234, 1);
    data.add_stored(pad.data(), uint32_t(pad.size()));
    offset_bytes = test_content::noise(0x5000, 2);
    const auto at = data.add_stored(offset_bytes.data(), uint32_t(offset_bytes.size()));
    ASSERT_EQ(at.offset, 0x1234u);
    index.add_file("big\\offset.bin", package, at);

    one = test_content::compressible(0x30000, 3);
    two = test_content::compressible(0x30001, 4);
    many = test_content::compressible(0xA0000, 5);
    noisy = test_content::noise(0x40000, 6);
    stored = test_content::compressible(0x31000, 7);
    index.add_file("lz\\one.bin", package, data.add_lz4(one.data(), uint32_t(one.size())));
    index.add_file("lz\\two.bin", package, data.add_lz4(two.data(), uint32_t(two.size())));
    index.add_file("lz\\many.bin", package, data.add_lz4(many.data(), uint32_t(many.size())));
    const auto noisy_at = data.add_lz4(noisy.data(), uint32_t(noisy.size()));
    ASSERT_GT(noisy_at.stored_size, noisy_at.unpacked_size);
    index.add_file("lz\\noise.bin", package, noisy_at);
    index.add_file("lz\\stored.bin", package, data.add_stored(stored.data(), uint32_t(stored.size())));

    // The second packet's block is damaged (its header stays sound).
    std::vector<uint8_t> stream = vfs::package_lz4_stream(two.data(), uint32_t(two.size()));
    const uint32_t first = uint32_t(compression::decompress::lz4_src_packet_size(stream.data()));
    stream[first + 8] ^= 0xFF;
    stream[first + 9] ^= 0xFF;
    vfs::package_placement_rec broken{data.size(), uint32_t(two.size()), uint32_t(stream.size())};
    data.add_stored(stream.data(), uint32_t(stream.size()));
    index.add_file("lz\\broken.bin", package, broken);

    ASSERT_TRUE(content.save_data("data0.bin", data));
    ASSERT_TRUE(content.save_index(0, index));
    data_file = data.bytes();
    content.install();
  }

  test_content::packaged_content content;
  std::vector<uint8_t> data_file, offset_bytes, one, two, many, noisy, stored;
};

TEST_F(packaged_readers, sb_file_window_starts_on_the_aligned_offset_of_the_data_file) {
  vfs::sb_file r("big\\offset.bin", 0x2000, nullptr, false);
  ASSERT_TRUE(r.found());
  EXPECT_EQ(r.length(), 0x5000u);
  EXPECT_EQ(r.window_start(), uint32_t(-0x234));
  ASSERT_EQ(r.buffered(), 0x2000u);
  EXPECT_EQ(0, std::memcmp(r.buffer(), data_file.data() + 0x1000, 0x2000));
  compare_random_reads(r, offset_bytes, 21, [](vfs::sb_file& f, void* d, uint32_t n) { return f.read(d, n); });
}

TEST_F(packaged_readers, db_file_reads_a_packaged_file_ahead) {
  vfs::db_file_ptr db(new vfs::db_file("big\\offset.bin", 0x1000, false));
  std::vector<uint8_t> out(offset_bytes.size());
  EXPECT_EQ(db->read(out.data(), uint32_t(out.size())), out.size());
  EXPECT_EQ(out, offset_bytes);
  // Windows start on 2 KiB boundaries of the data file: 0x1000, 0x2000 ... 0x6000 cover [0x1234, 0x6234).
  EXPECT_EQ(db->sync_reads() + db->exchanges(), 6u);
  EXPECT_EQ(db->sync_reads(), 1u);
}

TEST_F(packaged_readers, lz4_file_window_follows_the_unpacked_size) {
  struct item {
    const char* name;
    const std::vector<uint8_t>* bytes;
    uint32_t window, buffers;
    bool stored;
  };
  const item items[] = {
      {"lz\\one.bin", &one, 0x30000, 1, false},     {"lz\\two.bin", &two, 0x60000, 2, false},
      {"lz\\many.bin", &many, 0x60000, 2, false},   {"lz\\noise.bin", &noisy, 0x60000, 2, false},
      {"lz\\stored.bin", &stored, 0, 0, true},
  };
  for (const item& c : items) {
    SCOPED_TRACE(c.name);
    vfs::lz4_file f(c.name, false);
    ASSERT_TRUE(f.found());
    EXPECT_EQ(f.stored(), c.stored);
    EXPECT_EQ(f.window_size(), c.window);
    EXPECT_EQ(f.packet_buffers(), c.buffers);
    EXPECT_EQ(f.length(), c.bytes->size());
    std::vector<uint8_t> out(c.bytes->size());
    uint32_t done = 0;
    while (done < out.size()) {
      const uint32_t n = std::min<uint32_t>(0x12345, uint32_t(out.size()) - done);
      ASSERT_EQ(f.read(out.data() + done, n), n);
      done += n;
    }
    EXPECT_EQ(out, *c.bytes);
    EXPECT_FALSE(f.failed());
  }
}

TEST_F(packaged_readers, lz4_file_decodes_each_packet_once_forward_and_again_after_a_rewind) {
  vfs::lz4_file f("lz\\many.bin", false);
  std::vector<uint8_t> out(many.size());
  ASSERT_EQ(f.read(out.data(), uint32_t(out.size())), out.size());
  EXPECT_EQ(out, many);
  EXPECT_EQ(f.packets_decoded(), 4u);

  f.seek(0);
  uint8_t head[16];
  ASSERT_EQ(f.read(head, sizeof(head)), sizeof(head));
  EXPECT_EQ(0, std::memcmp(head, many.data(), sizeof(head)));
  EXPECT_EQ(f.packets_decoded(), 6u);  // packets 1 and 2 once more

  f.seek(0x50000);  // inside the window: nothing decoded
  ASSERT_EQ(f.read(head, sizeof(head)), sizeof(head));
  EXPECT_EQ(0, std::memcmp(head, many.data() + 0x50000, sizeof(head)));
  EXPECT_EQ(f.packets_decoded(), 6u);

  compare_random_reads(f, many, 33, [](vfs::lz4_file& r, void* d, uint32_t n) { return r.read(d, n); });
}

TEST_F(packaged_readers, lz4_file_stored_file_reads_like_sb_file) {
  vfs::lz4_file lz("lz\\stored.bin", false);
  vfs::sb_file sb("lz\\stored.bin", 0x4000, nullptr, false);
  std::vector<uint8_t> a(stored.size()), b(stored.size());
  EXPECT_EQ(lz.read(a.data(), uint32_t(a.size())), a.size());
  EXPECT_EQ(sb.read(b.data(), uint32_t(b.size())), b.size());
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, stored);
}

TEST_F(packaged_readers, lz4_file_damaged_packet_fails_the_read_without_moving) {
  vfs::lz4_file f("lz\\broken.bin", false);
  std::vector<uint8_t> out(0x1000, 0xEE);
  ASSERT_EQ(f.read(out.data(), 0x1000), 0x1000u);  // packet 1 is sound
  EXPECT_EQ(0, std::memcmp(out.data(), two.data(), 0x1000));
  f.seek(0x30000);  // the damaged second packet
  EXPECT_EQ(f.read(out.data(), 1), 0u);
  EXPECT_TRUE(f.failed());
  EXPECT_EQ(f.tell(), 0x30000u);
  f.seek(0x2FFF0);
  EXPECT_EQ(f.read(out.data(), 0x20), 0u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(f.tell(), 0x2FFF0u);
}

TEST_F(packaged_readers, streaming_item_downloads_and_unpacks_a_packaged_file) {
  struct item : streaming::wi {
    item(const char* path, std::vector<uint8_t>& out) : streaming::wi(str_shared(path)), out_(out) {}
    void commit() override {
      if (reader) out_.assign(reader->data(), reader->data() + reader->length());
    }
    std::vector<uint8_t>& out_;
  };
  std::vector<uint8_t> got_many, got_stored, got_broken;
  server.add_norm(new item("lz\\many.bin", got_many));
  server.add_norm(new item("lz\\stored.bin", got_stored));
  server.add_norm(new item("lz\\broken.bin", got_broken));
  server.destroy();
  server.initialize();
  EXPECT_EQ(got_many, many);
  EXPECT_EQ(got_stored, stored);
  EXPECT_TRUE(got_broken.empty());
}

}  // namespace
