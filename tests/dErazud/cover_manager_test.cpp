// The cover manager: configuration tables, the level cover file, cover ids and the covers' save-game state.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dErazud/archive/u_archive.h"
#include "dErazud/cover/u_cover_manager.h"
#include "uCore/vfs/content_path.h"
#include "uCore/vfs/storage.h"

namespace {

std::vector<uint8_t> bytes_of(const vfs::istorage_ptr& storage) {
  return std::vector<uint8_t>(storage->data(), storage->data() + storage->size());
}

// Writes an archive with `fill` and answers its bytes.
template <class F>
std::vector<uint8_t> write_archive(F fill) {
  vfs::istorage_ptr storage = vfs::istorage::create();
  {
    u_archive_ptr a = create_u_archive_stream(storage.get(), archive_core::flag_flat);
    fill(*a);
  }
  return bytes_of(storage);
}

u_archive_ptr read_archive(const std::vector<uint8_t>& bytes) {
  return create_u_archive_stream(nullptr, vfs::reader_base(bytes.data(), static_cast<uint32_t>(bytes.size())));
}

// Adds a cover with that position and id to the global manager, as a level file would.
ucover::cover& add_cover(float x, uint16_t id) {
  gtl::intrusive_ptr<ucover::cover> made(new ucover::cover());
  made->position = {x, 1.0f, 2.0f};
  made->cover_id = ucover_manager.id_check(id);
  made->group0 = 0;
  made->cover_type_id = 3;
  made->radius = 20;
  made->allowed_actions = 0x201;
  ucover_manager.covers.push_back(made);
  return *made;
}

class cover_manager_test : public ::testing::Test {
 protected:
  void SetUp() override { ucover_manager.unload_dynamic(); }
  void TearDown() override {
    ucover_manager.unload_dynamic();
    vfs::set_content_folder(nullptr);
  }
};

// ---- configuration tables ----

TEST_F(cover_manager_test, thirty_six_inner_type_records_give_34_names_and_two_closing_tokens) {
  auto source = std::make_unique<ucover::manager>();
  source->inner_type_names.resize(34);
  for (uint32_t i = 0; i < 34; ++i) source->inner_type_names[i] = ("type_" + std::to_string(i)).c_str();
  source->cover_types.resize(2);
  source->cover_types[1].name = "low_wall";
  source->cover_types[1].shape = 4;
  source->cover_types[1].nav_mtl_types = 0x8000000000000001ull;
  source->link_inner_types.resize(3);
  source->link_inner_types[2] = {0x0C, 7};
  const std::vector<uint8_t> bytes = ucover::write_config_tables(*source);

  auto loaded = std::make_unique<ucover::manager>();
  loaded->load(*read_archive(bytes));
  ASSERT_EQ(loaded->inner_type_names.size(), 34u);
  ASSERT_EQ(loaded->inner_type_tokens.size(), 36u);
  EXPECT_STREQ(loaded->inner_type_names[33].c_str(), "type_33");
  EXPECT_STREQ(loaded->inner_type_tokens[5].name, "type_5");
  EXPECT_EQ(loaded->inner_type_tokens[5].value, 5u);
  EXPECT_STREQ(loaded->inner_type_tokens[34].name, "");
  EXPECT_EQ(loaded->inner_type_tokens[34].value, 255u);
  EXPECT_EQ(loaded->inner_type_tokens[35].name, nullptr);
  EXPECT_EQ(loaded->inner_type_tokens[35].value, 0u);
  ASSERT_EQ(loaded->cover_types.size(), 2u);
  EXPECT_STREQ(loaded->cover_types[1].name.c_str(), "low_wall");
  EXPECT_EQ(loaded->cover_types[1].shape, 4);
  EXPECT_EQ(loaded->cover_types[1].nav_mtl_types, 0x8000000000000001ull);
  ASSERT_EQ(loaded->link_inner_types.size(), 3u);
  EXPECT_EQ(loaded->link_inner_types[2].mask, 0x0C);
  EXPECT_EQ(loaded->link_inner_types[2].icon, 7);

  // Saving again writes k + 2 records: the same bytes.
  EXPECT_EQ(ucover::write_config_tables(*loaded), bytes);
}

struct id_record {
  uint32_t id;
  const char* name;
};

std::vector<uint8_t> inner_type_file(const std::vector<id_record>& records) {
  return write_archive([&](u_archive& a) {
    if (u_archive_array_handle array =
            a.w_array_s(0, "_G.types.cover_inner_type", "rec_%04d", static_cast<uint32_t>(records.size()))) {
      for (const id_record& r : records) {
        u_archive* rec = array->next();
        rec->w_u32(0, "id", r.id);
        rec->w_stringz(0, "name", r.name);
      }
    }
    if (u_archive_array_handle array = a.w_array_s(0, "cover_type", "rec_%04d", 1)) {
      u_archive* rec = array->next();
      rec->w_u32(0, "id", 9);  // past the table of one
      rec->w_u32(0, "type", 1);
      rec->w_vec3f(0, "aabb_min", {0, 0, 0});
      rec->w_vec3f(0, "aabb_max", {1, 1, 1});
      rec->w_u8(0, "shape", 1);
      rec->w_stringz(0, "name", "stray");
      rec->w_u8(0, "icon", 0);
      rec->w_bool(0, "g2g", false);
      rec->w_u8(0, "radius", 0);
      rec->w_u64(0, "nav_mtl_types", 0);
    }
  });
}

TEST_F(cover_manager_test, out_of_range_ids_are_skipped_and_fewer_than_two_records_give_empty_tables) {
  auto loaded = std::make_unique<ucover::manager>();
  loaded->load(*read_archive(inner_type_file({{0, "stand"}, {40000, "far"}, {2, "past"}, {34, "max"}, {255, "x"}})));
  ASSERT_EQ(loaded->inner_type_names.size(), 3u);
  EXPECT_STREQ(loaded->inner_type_names[0].c_str(), "stand");
  EXPECT_STREQ(loaded->inner_type_names[2].c_str(), "past");
  EXPECT_EQ(loaded->inner_type_tokens[1].name, nullptr);  // no record for 1; 40000 skipped
  ASSERT_EQ(loaded->cover_types.size(), 1u);
  EXPECT_STREQ(loaded->cover_types[0].name.c_str(), "");  // record id 9 skipped

  loaded->load(*read_archive(inner_type_file({{255, "invalid"}})));
  EXPECT_EQ(loaded->inner_type_names.size(), 0u);
  EXPECT_EQ(loaded->inner_type_tokens.size(), 0u);

  loaded->load(*read_archive(std::vector<uint8_t>{}));  // no arrays at all
  EXPECT_EQ(loaded->inner_type_tokens.size(), 0u);
  EXPECT_EQ(loaded->cover_types.size(), 0u);
  EXPECT_EQ(loaded->link_inner_types.size(), 0u);
}

// ---- the level cover file ----

struct temp_content {
  temp_content() {
    char pattern[] = "/tmp/cover_manager_test_XXXXXX";
    root = mkdtemp(pattern);
    std::string level = root + "/lvl";
    mkdir(level.c_str(), 0755);
    vfs::set_content_folder(root.c_str());
  }
  ~temp_content() {
    std::remove((root + "/lvl/nav_map.covers").c_str());
    rmdir((root + "/lvl").c_str());
    rmdir(root.c_str());
  }
  void write(const std::vector<uint8_t>& bytes) const {
    std::FILE* f = std::fopen((root + "/lvl/nav_map.covers").c_str(), "wb");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  void remove() const { std::remove((root + "/lvl/nav_map.covers").c_str()); }
  std::string root;
};

std::vector<uint8_t> two_cover_file() {
  add_cover(1.0f, 0);
  add_cover(5.0f, 1);
  ucover::group g;
  g.name = str_shared("yard");
  ucover_manager.groups.push_back(g);
  std::vector<uint8_t> bytes = ucover::write_covers_file(ucover_manager);
  ucover_manager.unload_dynamic();
  return bytes;
}

struct file_case {
  const char* name;
  int kind;  // 0 missing, 1 seven bytes, 2 version 10, 3 wrong magic, 4 good
  size_t covers;
};

class cover_file_test : public cover_manager_test, public ::testing::WithParamInterface<file_case> {};

TEST_P(cover_file_test, loads_or_leaves_the_cover_set_empty_even_after_a_level_with_covers) {
  const temp_content content;
  const std::vector<uint8_t> good = two_cover_file();
  ASSERT_GT(good.size(), 8u);
  content.write(good);
  ucover_manager.load_level_folder("lvl\\");
  ASSERT_EQ(ucover_manager.covers.size(), 2u);

  std::vector<uint8_t> bytes = good;
  switch (GetParam().kind) {
    case 0: content.remove(); break;
    case 1: bytes.resize(7); break;
    case 2: bytes[4] = 10; break;
    case 3: bytes[0] ^= 0xFF; break;
    default: break;
  }
  if (GetParam().kind != 0) content.write(bytes);
  ucover_manager.load_level_folder("lvl\\");
  EXPECT_EQ(ucover_manager.covers.size(), GetParam().covers);
  EXPECT_EQ(ucover_manager.groups.size(), GetParam().covers ? 1u : 0u);
  EXPECT_EQ(ucover_manager.links.size(), 0u);
  EXPECT_EQ(ucover_manager.pe_links.size(), 0u);
  EXPECT_EQ(ucover_manager.hccs.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(files, cover_file_test,
                         ::testing::Values(file_case{"missing", 0, 0}, file_case{"seven_bytes", 1, 0},
                                           file_case{"version_10", 2, 0}, file_case{"wrong_magic", 3, 0},
                                           file_case{"good", 4, 2}),
                         [](const ::testing::TestParamInfo<file_case>& info) { return info.param.name; });

TEST_F(cover_manager_test, a_level_folder_leaving_the_content_root_is_refused) {
  const temp_content content;
  content.write(two_cover_file());
  ucover_manager.load_level_folder("lvl\\..\\..\\lvl\\");
  EXPECT_EQ(ucover_manager.covers.size(), 0u);
}

TEST_F(cover_manager_test, cover_set_round_trips_and_drops_a_dangling_link) {
  ucover_manager.named_ids.push_back({str_shared("door"), 1});
  ucover::group g;
  g.name = str_shared("yard");
  ucover_manager.groups.push_back(g);
  add_cover(1.0f, 0);
  ucover::cover& second = add_cover(5.0f, 1);
  second.ground_cell = 42;
  second.pe_index = 7;
  second.direction = 0x1234;
  ucover::link kept;
  kept.from = ucover_link(uint16_t{0});
  kept.to = ucover_link(uint16_t{1});
  kept.cost = 17;
  kept.move_action = str_shared("vault");
  kept.lnk_type = 5;
  ucover::link dangling = kept;
  dangling.to = ucover_link(uint16_t{9});  // no cover 9
  ucover_manager.links.push_back(dangling);
  ucover_manager.links.push_back(kept);
  ucover::pe_link pe;
  pe.from = ucover_link(uint16_t{1});
  pe.to = ucover_link(uint16_t{0});
  pe.cost = 300;
  pe.anim_state = 2;
  ucover_manager.pe_links.push_back(pe);
  ucover_manager.pe_dist_coefs.push_back(1.5f);
  ucover_manager.pe_dist_infos.push_back(0x31);

  const std::vector<uint8_t> bytes = ucover::write_covers_file(ucover_manager);
  EXPECT_EQ(ucover_manager.links.size(), 1u);  // cleaned before "ulinks" was written
  ucover_manager.unload_dynamic();
  ASSERT_TRUE(ucover_manager.load_covers_file(bytes.data(), bytes.size()));

  ASSERT_EQ(ucover_manager.covers.size(), 2u);
  const ucover::cover& c = *ucover_manager.covers[1];
  EXPECT_EQ(c.cover_id, 1);
  EXPECT_FLOAT_EQ(c.position.x, 5.0f);
  EXPECT_EQ(c.ground_cell, 42);
  EXPECT_EQ(c.pe_index, 7);
  EXPECT_EQ(c.direction, 0x1234);
  EXPECT_EQ(c.group0, 0u);
  EXPECT_EQ(c.group1, 511u);
  EXPECT_EQ(c.cover_type_id, 3u);
  EXPECT_EQ(c.radius, 20u);
  EXPECT_EQ(c.allowed_actions, 0x201);
  ASSERT_EQ(ucover_manager.named_ids.size(), 1u);
  EXPECT_STREQ(ucover_manager.named_ids[0].name.c_str(), "door");
  ASSERT_EQ(ucover_manager.groups.size(), 1u);
  ASSERT_EQ(ucover_manager.links.size(), 1u);
  EXPECT_EQ(ucover_manager.links[0].from.object(), ucover_manager.covers[0].get());
  EXPECT_EQ(ucover_manager.links[0].to.object(), ucover_manager.covers[1].get());
  EXPECT_EQ(ucover_manager.links[0].cost, 17u);
  EXPECT_STREQ(ucover_manager.links[0].move_action.c_str(), "vault");
  EXPECT_EQ(ucover_manager.links[0].lnk_type, 5);
  EXPECT_EQ(ucover_manager.links_sorted, 0);
  ASSERT_EQ(ucover_manager.pe_links.size(), 1u);
  EXPECT_EQ(ucover_manager.pe_links[0].to.object(), ucover_manager.covers[0].get());
  EXPECT_EQ(ucover_manager.pe_links[0].cost, 300u);
  EXPECT_EQ(ucover_manager.pe_links_resolved, 0);
  ASSERT_EQ(ucover_manager.pe_dist_coefs.size(), 1u);
  EXPECT_FLOAT_EQ(ucover_manager.pe_dist_coefs[0], 1.5f);
  ASSERT_EQ(ucover_manager.pe_dist_infos.size(), 1u);
  EXPECT_EQ(ucover_manager.pe_dist_infos[0], 0x31);
  EXPECT_EQ(ucover::a_find_cover(0xFFFF), nullptr);
  EXPECT_EQ(ucover::a_find_cover(1), ucover_manager.covers[1].get());
}

// ---- cover ids ----

struct id_case {
  const char* name;
  std::vector<uint16_t> used_before;
  uint16_t asked;
  uint16_t answer;
};

class id_check_test : public ::testing::TestWithParam<id_case> {};

TEST_P(id_check_test, answers_the_id_or_the_lowest_free_id_of_the_next_block_with_one) {
  auto m = std::make_unique<ucover::manager>();
  for (uint16_t id : GetParam().used_before) m->id_check(id);
  EXPECT_EQ(m->id_check(GetParam().asked), GetParam().answer);
}

std::vector<uint16_t> block_one_used_and_5() {
  std::vector<uint16_t> ids;
  for (uint16_t i = 256; i < 512; ++i) ids.push_back(i);
  ids.push_back(5);
  return ids;
}

INSTANTIATE_TEST_SUITE_P(ids, id_check_test,
                         ::testing::Values(id_case{"free_id", {}, 5, 5}, id_case{"used_id_from_next_block", {5}, 5, 256},
                                           id_case{"full_block_skipped", block_one_used_and_5(), 5, 512},
                                           id_case{"last_block_wraps", {65535}, 65535, 0}),
                         [](const ::testing::TestParamInfo<id_case>& info) { return info.param.name; });

TEST(cover_ids, no_free_id_answers_ffff_and_an_unloaded_cover_frees_its_id) {
  auto m = std::make_unique<ucover::manager>();
  for (uint32_t i = 0; i < 65536; ++i) m->id_check(static_cast<uint16_t>(i));
  EXPECT_EQ(m->id_check(7), 0xFFFF);
  m->id_free(7);
  EXPECT_EQ(m->id_check(7), 7);
}

TEST_F(cover_manager_test, unloading_a_cover_frees_its_id) {
  ucover::cover& c = add_cover(0.0f, 12);
  EXPECT_FALSE(ucover_manager.cover_ids.is_free(12));
  c.unload_dynamic();
  EXPECT_TRUE(ucover_manager.cover_ids.is_free(12));
}

// ---- save games ----

std::vector<uint8_t> active_state(size_t covers) {
  ucover_manager.unload_dynamic();
  for (size_t i = 0; i < covers; ++i) {
    ucover::cover& c = add_cover(float(i), uint16_t(i));
    c.next_lock = 1000 + uint32_t(i);
    c.lock_count = 2;
  }
  std::vector<uint8_t> bytes = write_archive([](u_archive& a) {
    ucover_manager.save_active(a);
    a.w_u32(0, "after", 0xABCD);
  });
  ucover_manager.unload_dynamic();
  return bytes;
}

struct active_case {
  const char* name;
  size_t saved;
  size_t loaded;
};

class active_test : public cover_manager_test, public ::testing::WithParamInterface<active_case> {};

TEST_P(active_test, restores_the_covers_it_has_and_reads_past_the_rest) {
  const std::vector<uint8_t> bytes = active_state(GetParam().saved);
  for (size_t i = 0; i < GetParam().loaded; ++i) {
    ucover::cover& c = add_cover(float(i), uint16_t(i));
    c.next_lock = 77;
    c.lock_count = 1;
  }
  u_archive_ptr a = read_archive(bytes);
  ucover_manager.load_active(*a, 1);
  uint32_t after = 0;
  a->r_u32(0, "after", after);
  EXPECT_EQ(after, 0xABCDu);
  EXPECT_FALSE(a->error());
  for (size_t i = 0; i < GetParam().loaded; ++i) {
    const ucover::cover& c = *ucover_manager.covers[i];
    // A saved cover without a live holder restarts free; covers the save does not reach keep their state.
    EXPECT_EQ(c.next_lock, i < GetParam().saved ? 0u : 77u) << i;
    EXPECT_EQ(c.lock_count, i < GetParam().saved ? 0u : 1u) << i;
    EXPECT_EQ(c.holder.get(), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(counts, active_test,
                         ::testing::Values(active_case{"same", 3, 3}, active_case{"more_saved", 5, 2},
                                           active_case{"fewer_saved", 1, 3}),
                         [](const ::testing::TestParamInfo<active_case>& info) { return info.param.name; });

TEST_F(cover_manager_test, a_free_cover_saves_ffff_its_next_lock_and_count) {
  ucover::cover& c = add_cover(0.0f, 0);
  c.next_lock = 4321;
  c.lock_count = 0;
  const std::vector<uint8_t> bytes = write_archive([&](u_archive& a) { c.save_active(a); });
  u_archive_ptr a = read_archive(bytes);
  uint16_t owner = 0;
  int64_t next = 0;
  uint8_t count = 9;
  a->r_u16(0, "_owner", owner);
  a->r_s64(0, "_next_lock", next);
  a->r_u8(0, "_lock_count", count);
  EXPECT_EQ(owner, 0xFFFF);
  EXPECT_EQ(next, 4321);
  EXPECT_EQ(count, 0);
}

}  // namespace
