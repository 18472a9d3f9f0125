// The human-combat-cover file: what the level tools write and what the level loads back, whole or not at all.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dErazud/cover/human_combat_covers.h"
#include "dErazud/cover/u_cover_manager.h"
#include "uCore/vfs/content_path.h"

namespace {

using ucover::hcc_position;
using ucover::hcc_position_vector;
using ucover::hcc_vector;
using ucover::human_combat_cover;

struct written {
  hcc_vector hccs;
  hcc_position_vector positions;
  u_vector32<uint8_t> image;
};

// N records with cover ids 0, 2, 4 ... and their index entries, written by the module's writer.
void write_set(size_t count, bool with_axis, uint32_t x_major, written& w) {
  for (size_t i = 0; i < count; ++i) {
    human_combat_cover r{};
    r.cover_id = static_cast<uint16_t>(i * 2);
    r.pose_mask = 0x15;
    r.poses[5].evaluator_data[19] = static_cast<uint8_t>(i);
    ASSERT_TRUE(w.hccs.push_back(r));
    const _vec3<float> at{float(i % 50) * 1.5f, 0.5f, -float(i / 50) * 2.f};
    ASSERT_TRUE(w.positions.push_back(
        ucover::make_hcc_position(at, x_major, static_cast<uint16_t>(i * 2), static_cast<uint16_t>(i))));
  }
  ucover::sort_hcc_positions(w.positions);
  ASSERT_TRUE(ucover::write_human_combat_covers(w.hccs, w.positions, x_major, with_axis, w.image));
}

void put_u32(u_vector32<uint8_t>& image, size_t at, uint32_t v) { std::memcpy(image.data() + at, &v, 4); }

struct file_case {
  const char* name;
  size_t count;
  bool with_axis;
  uint32_t x_major;
  bool inline_room;
};

class hcc_file_round_trip : public testing::TestWithParam<file_case> {};

TEST_P(hcc_file_round_trip, loads_what_was_written) {
  const file_case& c = GetParam();
  written w;
  write_set(c.count, c.with_axis, c.x_major, w);
  EXPECT_EQ(w.image.size(), 8 + c.count * 244 + (c.with_axis ? 1 : 0));

  hcc_vector hccs;
  hcc_position_vector positions;
  uint32_t x_major = 77;
  const char* error = "unset";
  ASSERT_TRUE(ucover::read_human_combat_covers(w.image.data(), w.image.size(), hccs, positions, x_major, &error));
  EXPECT_EQ(error, nullptr);
  ASSERT_EQ(hccs.size(), c.count);
  ASSERT_EQ(positions.size(), c.count);
  EXPECT_EQ(std::memcmp(hccs.data(), w.hccs.data(), c.count * sizeof(human_combat_cover)), 0);
  EXPECT_EQ(std::memcmp(positions.data(), w.positions.data(), c.count * sizeof(hcc_position)), 0);
  EXPECT_EQ(x_major, c.with_axis ? c.x_major : 1u);
  EXPECT_EQ(positions.is_inline(), c.inline_room);
}

const file_case k_round_trips[] = {
    {"one_x_major", 1, true, 1, true},
    {"z_major_kept", 3, true, 0, true},
    {"no_axis_byte_means_x_major", 4, false, 0, true},
    {"entries_512_stay_inline", 512, true, 1, true},
    {"entries_513_use_the_heap", 513, true, 1, false},
};

INSTANTIATE_TEST_SUITE_P(cases, hcc_file_round_trip, testing::ValuesIn(k_round_trips),
                         [](const testing::TestParamInfo<file_case>& info) { return std::string(info.param.name); });

// Damaged or foreign files: the reader keeps nothing of them, leaves the axis as it was and says whether a line is
// worth logging.
struct damage_case {
  const char* name;
  void (*damage)(u_vector32<uint8_t>&);
  bool logged;
};

const damage_case k_damaged[] = {
    {"empty", [](u_vector32<uint8_t>& b) { b.clear(); }, false},
    {"header_cut", [](u_vector32<uint8_t>& b) { b.resize(7); }, true},
    {"version_10", [](u_vector32<uint8_t>& b) { put_u32(b, 0, 10); }, true},
    {"count_0", [](u_vector32<uint8_t>& b) { put_u32(b, 4, 0); }, false},
    {"last_position_cut", [](u_vector32<uint8_t>& b) { b.resize(b.size() - 2); }, true},
    {"positions_missing", [](u_vector32<uint8_t>& b) { b.resize(8 + 3 * 224); }, true},
    {"count_one_more", [](u_vector32<uint8_t>& b) { put_u32(b, 4, 4); }, true},
    // 0x4325C53F × 244 wraps to a small number in 32 bits.
    {"count_wraps_32_bits", [](u_vector32<uint8_t>& b) { put_u32(b, 4, 0x4325C53Fu); }, true},
    {"count_beyond_vector", [](u_vector32<uint8_t>& b) { put_u32(b, 4, 65536); }, true},
};

class hcc_file_damaged : public testing::TestWithParam<damage_case> {};

TEST_P(hcc_file_damaged, is_rejected_whole) {
  written w;
  write_set(3, true, 0, w);
  GetParam().damage(w.image);

  hcc_vector hccs;
  hcc_position_vector positions;
  written before;
  write_set(2, true, 0, before);  // what an earlier level left behind
  hccs = before.hccs;
  positions = before.positions;
  uint32_t x_major = 0;
  const char* error = nullptr;
  EXPECT_FALSE(ucover::read_human_combat_covers(w.image.data(), w.image.size(), hccs, positions, x_major, &error));
  EXPECT_TRUE(hccs.empty());
  EXPECT_TRUE(positions.empty());
  EXPECT_TRUE(positions.is_inline());
  EXPECT_EQ(x_major, 0u);
  EXPECT_EQ(error != nullptr, GetParam().logged);
}

INSTANTIATE_TEST_SUITE_P(cases, hcc_file_damaged, testing::ValuesIn(k_damaged),
                         [](const testing::TestParamInfo<damage_case>& info) { return std::string(info.param.name); });

TEST(hcc_file, writer_refuses_unequal_counts) {
  written w;
  write_set(2, true, 1, w);
  w.positions.pop_back();
  u_vector32<uint8_t> out;
  EXPECT_FALSE(ucover::write_human_combat_covers(w.hccs, w.positions, 1, true, out));
  EXPECT_TRUE(out.empty());
}

TEST(hcc_file, positions_take_cells_by_the_axis_rule) {
  const hcc_position x = ucover::make_hcc_position({-2.7f, 1.f, 40000.f}, 1, 3, 4);
  EXPECT_EQ(x.major_cell, -2);  // toward zero
  EXPECT_EQ(x.minor_cell, 32767);
  const hcc_position z = ucover::make_hcc_position({-2.7f, 1.f, 9.9f}, 0, 3, 4);
  EXPECT_EQ(z.major_cell, 9);
  EXPECT_EQ(z.minor_cell, -2);
  EXPECT_EQ(z.cover_index, 3);
  EXPECT_EQ(z.hcc_index, 4);
}

// ---- through the level folder ----

// A content root with a level folder holding a cover file of two covers and, when given, a human-combat-cover file.
class hcc_level_folder : public testing::Test {
 protected:
  void SetUp() override {
    ucover_manager.unload_dynamic();
    char pattern[] = "/tmp/hcc_file_test_XXXXXX";
    root_ = mkdtemp(pattern);
    mkdir((root_ + "/lvl").c_str(), 0755);
    vfs::set_content_folder(root_.c_str());
    for (int i = 0; i < 2; ++i) {
      gtl::intrusive_ptr<ucover::cover> c(new ucover::cover());
      c->position = {float(i) * 4.f, 0.f, 1.f};
      c->cover_id = ucover_manager.id_check(static_cast<uint16_t>(i));
      ucover_manager.covers.push_back(c);
    }
    const std::vector<uint8_t> covers = ucover::write_covers_file(ucover_manager);
    ucover_manager.unload_dynamic();
    put("nav_map.covers", covers.data(), covers.size());
  }
  void TearDown() override {
    ucover_manager.unload_dynamic();
    vfs::set_content_folder(nullptr);
    std::remove((root_ + "/lvl/nav_map.covers").c_str());
    std::remove((root_ + "/lvl/nav_map.human_combat_covers").c_str());
    rmdir((root_ + "/lvl").c_str());
    rmdir(root_.c_str());
  }
  void put(const char* name, const uint8_t* data, size_t size) const {
    std::FILE* f = std::fopen((root_ + "/lvl/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  // Records for both covers, z major.
  u_vector32<uint8_t> hcc_image() const {
    written w;
    for (uint16_t i = 0; i < 2; ++i) {
      human_combat_cover r{};
      r.cover_id = i;
      w.hccs.push_back(r);
      w.positions.push_back(ucover::make_hcc_position({float(i) * 4.f, 0.f, 1.f}, 0, i, i));
    }
    ucover::sort_hcc_positions(w.positions);
    ucover::write_human_combat_covers(w.hccs, w.positions, 0, true, w.image);
    return w.image;
  }
  std::string root_;
};

TEST_F(hcc_level_folder, a_level_loads_its_human_combat_covers_and_the_next_level_drops_them) {
  const u_vector32<uint8_t> image = hcc_image();
  put("nav_map.human_combat_covers", image.data(), image.size());
  ucover_manager.load_level_folder("lvl\\");
  ASSERT_EQ(ucover_manager.covers.size(), 2u);
  ASSERT_EQ(ucover_manager.hccs.size(), 2u);
  EXPECT_EQ(ucover_manager.hcc_x_major, 0u);
  gtl::weak_ptr<ucover::cover> nearest;
  const human_combat_cover* record = nullptr;
  ASSERT_TRUE(ucover_manager.find_nearest_hcc({3.f, 0.f, 1.f}, 5.f, 1.f, nearest, record));
  EXPECT_EQ(nearest.get()->cover_id, 1);
  EXPECT_EQ(record->cover_id, 1);

  put("nav_map.human_combat_covers", image.data(), image.size() - 1 - 20);  // the last position cut
  ucover_manager.load_level_folder("lvl\\");
  EXPECT_EQ(ucover_manager.covers.size(), 2u);
  EXPECT_TRUE(ucover_manager.hccs.empty());
  EXPECT_TRUE(ucover_manager.hcc_positions.empty());

  put("nav_map.human_combat_covers", image.data(), image.size());
  ucover_manager.load_level_folder("lvl\\");
  ASSERT_EQ(ucover_manager.hccs.size(), 2u);
  std::remove((root_ + "/lvl/nav_map.human_combat_covers").c_str());
  ucover_manager.load_level_folder("lvl\\");
  EXPECT_EQ(ucover_manager.covers.size(), 2u);
  EXPECT_TRUE(ucover_manager.hccs.empty());
}

}  // namespace
