#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <mutex>
#include <ostream>
#include <semaphore>
#include <string>
#include <vector>

#include "uCore/compression/lz4_stream.h"
#include "uCore/memory/u_memory.h"
#include "uCore/streaming/streaming_server.h"
#include "uCore/vfs/reader.h"

namespace {

std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

// What the items of one test saw: each stage of each item, in the order the stages ran.
struct journal {
  struct entry {
    std::string stage, thread;
    int id;
  };
  std::mutex lock;  // guards entries
  std::vector<entry> entries;
  std::atomic<int> commits{0};

  void add(const char* stage, int id) {
    std::lock_guard<std::mutex> guard(lock);
    entries.push_back({stage, thread_name(), id});
  }
  // Ids of the items whose `stage` ran, in order.
  std::vector<int> order(const char* stage) {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<int> ids;
    for (const entry& e : entries)
      if (e.stage == stage) ids.push_back(e.id);
    return ids;
  }
  std::vector<std::string> threads(const char* stage) {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> names;
    for (const entry& e : entries)
      if (e.stage == stage) names.push_back(e.thread);
    return names;
  }
};

// An item that records its stages. Optional gates: `reached_*` is released when the stage starts, then the stage
// waits for `hold_*`.
struct recording_item : streaming::wi {
  recording_item(journal& j, int id, bool ooo = false) : j_(j), id_(id), ooo_(ooo) {}

  void _download() override {
    j_.add("download", id_);
    if (reached_download) reached_download->release();
    if (hold_download) hold_download->acquire();
  }
  void _decompress() override {
    j_.add("decompress", id_);
    if (reached_decompress) reached_decompress->release();
    if (hold_decompress) hold_decompress->acquire();
  }
  bool need_ooo_process() override { return ooo_; }
  void process() override { j_.add("process", id_); }
  void commit() override {
    j_.add("commit", id_);
    j_.commits.fetch_add(1);
  }

  std::binary_semaphore* reached_download = nullptr;
  std::binary_semaphore* hold_download = nullptr;
  std::binary_semaphore* reached_decompress = nullptr;
  std::binary_semaphore* hold_decompress = nullptr;

 private:
  journal& j_;
  int id_;
  bool ooo_;
};

class streaming_server_test : public ::testing::Test {
 protected:
  void TearDown() override {
    if (server.running()) server.destroy();
  }

  void add(recording_item* item, uint8_t priority) {
    if (priority == streaming::wi::pri_high) server.add_hi(item);
    else if (priority == streaming::wi::pri_normal) server.add_norm(item);
    else server.add_lo(item);
  }

  // Items 1 and 2 (of priorities `first` and `second`, queued in that order) reach the decompress stage while gate
  // item 0 holds it; a low probe, item 3, queued behind them marks the moment both wait there. Then the gate opens and
  // the server runs dry.
  void queue_behind_held_decompress(uint8_t first, uint8_t second) {
    std::binary_semaphore gate_reached(0), gate_hold(0), first_reached(0), probe_reached(0);
    server.initialize();
    auto* gate = new recording_item(j, 0);
    gate->reached_decompress = &gate_reached;
    gate->hold_decompress = &gate_hold;
    server.add_hi(gate);
    gate_reached.acquire();  // the decompress thread is held inside the gate

    auto* first_item = new recording_item(j, 1);
    first_item->reached_download = &first_reached;
    add(first_item, first);
    first_reached.acquire();  // the second item is queued only once the first is being downloaded

    add(new recording_item(j, 2), second);
    auto* probe = new recording_item(j, 3);
    probe->reached_download = &probe_reached;
    server.add_lo(probe);
    probe_reached.acquire();  // the download thread handed both items on before taking the probe

    gate_hold.release();
    server.destroy();
  }

  streaming::server server;
  journal j;
};

TEST_F(streaming_server_test, stages_run_on_their_threads_and_commit_on_the_caller) {
  server.initialize();
  server.add_norm(new recording_item(j, 1));
  server.add_norm(new recording_item(j, 2, true));
  server.destroy();

  EXPECT_EQ(j.commits.load(), 2);
  std::lock_guard<std::mutex> guard(j.lock);
  const std::string me = thread_name();
  for (const auto& e : j.entries) {
    SCOPED_TRACE(e.stage + " of item " + std::to_string(e.id));
    std::string expected;
    if (e.stage == "download") expected = "IO-download";
    if (e.stage == "decompress") expected = "IO-decompress";
    if (e.stage == "process") expected = e.id == 2 ? "IO-process" : "IO-decompress";
    if (e.stage == "commit") expected = me;
    EXPECT_EQ(e.thread, expected);
  }
}

TEST_F(streaming_server_test, items_queued_before_the_threads_run_are_downloaded_by_priority) {
  server.add_hi(new recording_item(j, 1));
  server.add_lo(new recording_item(j, 2));
  server.add_norm(new recording_item(j, 3));
  server.initialize();
  server.destroy();
  EXPECT_EQ(j.order("download"), (std::vector<int>{1, 3, 2}));
  EXPECT_EQ(j.commits.load(), 3);
}

TEST_F(streaming_server_test, held_download_stage_takes_the_waiting_items_by_priority) {
  std::binary_semaphore reached(0), hold(0);
  server.initialize();
  auto* gate = new recording_item(j, 0);
  gate->reached_download = &reached;
  gate->hold_download = &hold;
  server.add_hi(gate);
  reached.acquire();  // the download thread is inside the gate: everything below waits in the queue
  server.add_lo(new recording_item(j, 1));
  server.add_norm(new recording_item(j, 2));
  server.add_lo(new recording_item(j, 3));
  server.add_hi(new recording_item(j, 4));
  server.add_norm(new recording_item(j, 5));
  hold.release();
  server.destroy();
  EXPECT_EQ(j.order("download"), (std::vector<int>{0, 4, 2, 5, 1, 3}));
}

TEST_F(streaming_server_test, normal_item_downloaded_after_a_low_one_is_decompressed_first) {
  queue_behind_held_decompress(streaming::wi::pri_low, streaming::wi::pri_normal);
  EXPECT_EQ(j.order("download"), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(j.order("decompress"), (std::vector<int>{0, 2, 1, 3}));
  EXPECT_EQ(j.order("commit"), (std::vector<int>{0, 2, 1, 3}));
}

// Two items queued behind a held decompress stage (queue_behind_held_decompress): from the download stage on normal
// items travel with the high ones, so only a low item yields its place.
struct decompress_order_case {
  const char* name;
  uint8_t first, second;  // priorities, in the order the items are queued
  std::vector<int> decompressed;
};

void PrintTo(const decompress_order_case& c, std::ostream* out) { *out << c.name; }

class streaming_decompress_order_test : public streaming_server_test,
                                        public ::testing::WithParamInterface<decompress_order_case> {};

TEST_P(streaming_decompress_order_test, held_stage_takes_the_waiting_items_by_their_stage_priority) {
  const decompress_order_case& c = GetParam();
  queue_behind_held_decompress(c.first, c.second);
  EXPECT_EQ(j.order("download"), (std::vector<int>{0, 1, 2, 3}));
  std::vector<int> expected = {0};
  expected.insert(expected.end(), c.decompressed.begin(), c.decompressed.end());
  expected.push_back(3);
  EXPECT_EQ(j.order("decompress"), expected);
  EXPECT_EQ(j.order("commit"), expected);
}

constexpr uint8_t k_hi = streaming::wi::pri_high, k_norm = streaming::wi::pri_normal, k_lo = streaming::wi::pri_low;

INSTANTIATE_TEST_SUITE_P(table, streaming_decompress_order_test,
                         ::testing::Values(decompress_order_case{"normal_then_high", k_norm, k_hi, {1, 2}},
                                           decompress_order_case{"high_then_normal", k_hi, k_norm, {1, 2}},
                                           decompress_order_case{"normal_then_normal", k_norm, k_norm, {1, 2}},
                                           decompress_order_case{"low_then_high", k_lo, k_hi, {2, 1}},
                                           decompress_order_case{"high_then_low", k_hi, k_lo, {1, 2}},
                                           decompress_order_case{"low_then_low", k_lo, k_lo, {1, 2}}),
                         [](const ::testing::TestParamInfo<decompress_order_case>& info) {
                           return std::string(info.param.name);
                         });

struct commit_case {
  const char* name;
  int finished;
  int n;
  int committed;
  uint32_t left;
};

class streaming_commit_test : public streaming_server_test, public ::testing::WithParamInterface<commit_case> {};

TEST_P(streaming_commit_test, commit_finalises_at_least_a_third_of_the_backlog) {
  const commit_case c = GetParam();
  std::binary_semaphore reached(0), hold(0);
  server.initialize();
  for (int i = 0; i < c.finished; ++i) server.add_norm(new recording_item(j, i));
  // The decompress thread finishes the items in order: once it is inside the gate, all of them wait for commit.
  auto* gate = new recording_item(j, 100);
  gate->reached_decompress = &reached;
  gate->hold_decompress = &hold;
  server.add_norm(gate);
  reached.acquire();

  EXPECT_EQ(server.commit(c.n), c.left);
  EXPECT_EQ(j.commits.load(), c.committed);
  std::vector<int> expected;
  for (int i = 0; i < c.committed; ++i) expected.push_back(i);
  EXPECT_EQ(j.order("commit"), expected);

  hold.release();
  server.destroy();
  EXPECT_EQ(j.commits.load(), c.finished + 1);
}

INSTANTIATE_TEST_SUITE_P(table, streaming_commit_test,
                         ::testing::Values(commit_case{"a_third_of_nine", 9, 0, 3, 6},
                                           commit_case{"a_third_of_two_is_none", 2, 0, 0, 2},
                                           commit_case{"more_asked_than_waiting", 2, 5, 2, 0},
                                           commit_case{"more_asked_than_a_third", 9, 4, 4, 5},
                                           commit_case{"none_waiting", 0, 0, 0, 0},
                                           commit_case{"none_waiting_some_asked", 0, 3, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(streaming_server_test, destroy_commits_every_queued_item) {
  std::binary_semaphore reached(0), hold(0);
  server.initialize();
  auto* gate = new recording_item(j, 0);
  gate->reached_download = &reached;
  gate->hold_download = &hold;
  server.add_hi(gate);
  reached.acquire();
  for (int i = 1; i <= 50; ++i) {
    auto* item = new recording_item(j, i, i % 7 == 0);
    if (i % 3 == 0) server.add_lo(item);
    else if (i % 3 == 1) server.add_norm(item);
    else server.add_hi(item);
  }
  hold.release();
  server.destroy();
  EXPECT_EQ(j.commits.load(), 51);
  EXPECT_TRUE(server.empty());
  EXPECT_FALSE(server.running());
}

TEST_F(streaming_server_test, destroy_of_a_server_never_started_still_commits_its_items) {
  for (int i = 0; i < 50; ++i) server.add_norm(new recording_item(j, i));
  server.destroy();
  EXPECT_EQ(j.commits.load(), 50);
  EXPECT_TRUE(server.empty());
}

TEST_F(streaming_server_test, not_empty_while_an_item_downloads) {
  std::binary_semaphore reached(0), hold(0);
  EXPECT_TRUE(server.empty());
  server.initialize();
  auto* item = new recording_item(j, 1);
  item->reached_download = &reached;
  item->hold_download = &hold;
  server.add_norm(item);
  reached.acquire();  // taken from the download queue: every queue is empty now
  EXPECT_FALSE(server.empty());
  hold.release();
  server.destroy();
  EXPECT_TRUE(server.empty());
}

TEST_F(streaming_server_test, not_empty_while_an_item_waits_for_commit) {
  std::binary_semaphore reached(0), hold(0);
  server.initialize();
  server.add_norm(new recording_item(j, 1));
  auto* gate = new recording_item(j, 2);
  gate->reached_decompress = &reached;
  gate->hold_decompress = &hold;
  server.add_norm(gate);
  reached.acquire();  // item 1 is finished and waits for a commit; the gate is in flight
  EXPECT_FALSE(server.empty());
  EXPECT_EQ(server.commit(1), 0u);
  EXPECT_FALSE(server.empty());
  hold.release();
  server.destroy();
  EXPECT_TRUE(server.empty());
  server.add_norm(new recording_item(j, 3));  // queued on a stopped server
  EXPECT_FALSE(server.empty());
  server.destroy();
  EXPECT_EQ(j.commits.load(), 3);
}

// An item that keeps what the default steps left for its commit.
struct default_item : streaming::wi {
  default_item(const char* path, bool& committed, bool& had_reader)
      : streaming::wi(str_shared(path)), committed_(committed), had_reader_(had_reader) {}
  void commit() override {
    committed_ = true;
    had_reader_ = reader != nullptr;
  }
  bool& committed_;
  bool& had_reader_;
};

TEST_F(streaming_server_test, absent_file_reaches_commit_with_a_null_reader) {
  bool committed = false, had_reader = true;
  server.initialize();
  server.add_norm(new default_item("no_such_folder\\no_such_file.bin", committed, had_reader));
  server.destroy();
  EXPECT_TRUE(committed);
  EXPECT_FALSE(had_reader);
}

TEST_F(streaming_server_test, restarts_after_destroy) {
  for (int round = 0; round < 3; ++round) {
    server.initialize();
    EXPECT_TRUE(server.running());
    server.add_norm(new recording_item(j, round, round == 1));
    server.destroy();
    EXPECT_FALSE(server.running());
    EXPECT_EQ(j.commits.load(), round + 1);
  }
  EXPECT_EQ(j.threads("download"), (std::vector<std::string>{"IO-download", "IO-download", "IO-download"}));
}

TEST_F(streaming_server_test, callback_item_runs_its_delegate_at_commit) {
  struct target {
    int calls = 0;
    void on_commit() { ++calls; }
  } t;
  server.initialize();
  server.add_lo(new streaming::wi_callback(streaming::wi_callback::callback(&t, &target::on_commit)));
  server.destroy();
  EXPECT_EQ(t.calls, 1);
}

// An item whose download hands it prepared bytes; the default decompress step then unpacks them.
struct memory_item : streaming::wi {
  memory_item(std::vector<uint8_t> bytes, uint32_t unpacked, std::vector<uint8_t>& out, bool& had_reader)
      : bytes_(std::move(bytes)), unpacked_(unpacked), out_(out), had_reader_(had_reader) {}
  void _download() override {
    void* copy = memory()->main_realloc(nullptr, bytes_.size() ? bytes_.size() : 1, 16, "test", false);
    std::memcpy(copy, bytes_.data(), bytes_.size());
    reader = vfs::autofree_reader::create(copy, uint32_t(bytes_.size()));
    unpacked_size = unpacked_;
  }
  void commit() override {
    had_reader_ = reader != nullptr;
    if (reader) out_.assign(reader->data(), reader->data() + reader->length());
  }
  std::vector<uint8_t> bytes_;
  uint32_t unpacked_;
  std::vector<uint8_t>& out_;
  bool& had_reader_;
};

std::vector<uint8_t> sample_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = uint8_t((x >> 16) % 7 + (i / 1000) % 5);  // compressible, not trivial
  }
  return v;
}

std::vector<uint8_t> pack(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> packed(compression::compress::lz4_stream_max_size(raw.size()));
  const int64_t n = compression::compress::lz4_stream(raw.data(), raw.size(), packed.data(), packed.size());
  packed.resize(size_t(n < 0 ? 0 : n));
  return packed;
}

TEST_F(streaming_server_test, default_decompress_unpacks_a_stream_and_drops_a_broken_one) {
  const std::vector<uint8_t> raw = sample_bytes(0x50000);
  std::vector<uint8_t> packed = pack(raw);
  ASSERT_FALSE(packed.empty());
  std::vector<uint8_t> damaged = packed;
  for (size_t i = 20; i < damaged.size(); i += 97) damaged[i] ^= 0x5A;
  std::vector<uint8_t> truncated(packed.begin(), packed.begin() + packed.size() / 2);

  struct outcome {
    std::vector<uint8_t> out;
    bool had_reader = false;
  } good, broken, cut, short_size, stored, huge_claim, huge_header;
  // An index claiming almost 4 GiB for a small stream, and a 12-byte packet whose header backs that claim: both are
  // refused before a buffer of that size is taken.
  std::vector<uint8_t> tiny_packet = {12, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF, 0x10, 'a', 'b', 'c'};
  server.initialize();
  server.add_norm(new memory_item(packed, uint32_t(raw.size()), good.out, good.had_reader));
  server.add_norm(new memory_item(damaged, uint32_t(raw.size()), broken.out, broken.had_reader));
  server.add_norm(new memory_item(truncated, uint32_t(raw.size()), cut.out, cut.had_reader));
  server.add_norm(new memory_item(packed, uint32_t(raw.size() - 1), short_size.out, short_size.had_reader));
  server.add_norm(new memory_item(raw, 0, stored.out, stored.had_reader));
  server.add_norm(new memory_item(packed, 0xFFFFFFF0u, huge_claim.out, huge_claim.had_reader));
  server.add_norm(new memory_item(tiny_packet, 0xFFFFFFF0u, huge_header.out, huge_header.had_reader));
  server.destroy();

  EXPECT_TRUE(good.had_reader);
  EXPECT_EQ(good.out, raw);
  EXPECT_FALSE(broken.had_reader);
  EXPECT_FALSE(cut.had_reader);
  EXPECT_FALSE(short_size.had_reader);
  EXPECT_TRUE(stored.had_reader);
  EXPECT_EQ(stored.out, raw);
  EXPECT_FALSE(huge_claim.had_reader);
  EXPECT_FALSE(huge_header.had_reader);
}

TEST(streaming_work_item, decompress_buf_fills_a_callers_buffer) {
  const std::vector<uint8_t> raw = sample_bytes(0x31000);
  const std::vector<uint8_t> packed = pack(raw);
  streaming::wi item;
  void* copy = memory()->main_realloc(nullptr, packed.size(), 16, "test", false);
  std::memcpy(copy, packed.data(), packed.size());
  item.reader = vfs::autofree_reader::create(copy, uint32_t(packed.size()));
  std::vector<uint8_t> out(raw.size());
  EXPECT_EQ(item._decompress_buf(out.data(), uint32_t(out.size())), packed.size());
  EXPECT_EQ(out, raw);
  std::vector<uint8_t> small(raw.size() - 1);
  EXPECT_EQ(item._decompress_buf(small.data(), uint32_t(small.size())), 0u);
}

}  // namespace
