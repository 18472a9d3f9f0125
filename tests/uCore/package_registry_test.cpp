#include "uCore/vfs/package_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "uCore/core/u_core.h"
#include "uCore/package_fixture.h"
#include "uCore/vfs/package_writer.h"
#include "uCore/vfs/ropen.h"

namespace {

using namespace package_test;
using vfs::package_registry;
using vfs::revision_data;

constexpr int32_t absent = -1;

// Base and patch layers 2, 4, 5, 6, 7; layers 1 and 3 are missing, so no layer roots are linked.
//   base     content\scripts\game.bin, content\textures\wall.dds, levels\zorq\000\level.bin, root.txt
//   layer 2  content\scripts\game.bin
//   layer 4  content\scripts\game.bin
//   layer 5  content\scripts\fresh\new.bin (a folder new in layer 5)
//   layer 6  content\textures\wall.dds, root6.txt
//   layer 7  content\textures\extra.dds
class layered_packages : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string root = dir.root();
    base = make_layer(root, kind::base,
                      {"content.vfx",
                       "content0.vfs0",
                       {{"content\\scripts\\game.bin", "base"},
                        {"content\\textures\\wall.dds", "wall-base", true},
                        {"levels\\zorq\\000\\level.bin", "level"},
                        {"root.txt", "root-base"}},
                       {"zorq\\000", "zorq\\001"}});
    layer2 = make_layer(root, kind::patch,
                        {"patch_00.vfx", "patch_00.vfs0", {{"content\\scripts\\game.bin", "layer2"}}, {}, 9},
                        {&base});
    layer4 = make_layer(root, kind::patch,
                        {"patch_01.vfx", "patch_01.vfs0", {{"content\\scripts\\game.bin", "layer4", true}}},
                        {&base, &layer2});
    layer5 = make_layer(root, kind::patch,
                        {"patch_02.vfx", "patch_02.vfs0", {{"content\\scripts\\fresh\\new.bin", "layer5"}}},
                        {&base, &layer2, &layer4});
    layer6 = make_layer(root, kind::patch,
                        {"patch_03.vfx",
                         "patch_03.vfs0",
                         {{"content\\textures\\wall.dds", "wall6"}, {"root6.txt", "root6"}},
                         {"zorq\\001"}},
                        {&base, &layer2, &layer4, &layer5});
    layer7 = make_layer(root, kind::patch,
                        {"patch_04.vfx", "patch_04.vfs0", {{"content\\textures\\extra.dds", "extra7"}}},
                        {&base, &layer2, &layer4, &layer5, &layer6});
  }

  temp_folder dir;
  vfs::package_index_writer base, layer2, layer4, layer5, layer6, layer7;
};

TEST_F(layered_packages, newest_layer_within_the_limit_wins) {
  package_registry registry(dir.root().c_str(), nullptr, 0);
  ASSERT_GT(registry.layer_size(0), 0u);
  for (uint32_t layer : {2u, 4u, 5u, 6u, 7u}) EXPECT_GT(registry.layer_size(layer), 0u) << layer;
  EXPECT_EQ(registry.layer_size(1), 0u);
  EXPECT_EQ(registry.layer_size(3), 0u);

  struct case_rec {
    const char* path;
    int rev;  // 1000: the default descriptor
    int32_t layer;
    const char* text;
  };
  const case_rec cases[] = {
      {"content\\scripts\\game.bin", 1000, 4, "layer4"},
      {"content\\scripts\\game.bin", -1, 2, "layer2"},
      {"content\\scripts\\game.bin", 0, 4, "layer4"},
      {"content\\scripts\\game.bin", 3, 4, "layer4"},
      {"content\\scripts\\fresh\\new.bin", 1000, 5, "layer5"},
      {"content\\scripts\\fresh\\new.bin", 1, 5, "layer5"},
      {"content\\scripts\\fresh\\new.bin", 0, absent, "<null>"},
      {"content\\textures\\wall.dds", 1000, 6, "wall6"},
      {"content\\textures\\wall.dds", 1, 0, "wall-base"},
      {"content\\textures\\extra.dds", 1000, 7, "extra7"},
      {"content\\textures\\extra.dds", 2, absent, "<null>"},
      {"levels\\zorq\\000\\level.bin", 1000, 0, "level"},
      {"root.txt", 1000, 0, "root-base"},
      {"root6.txt", 1000, absent, "<null>"},  // roots of layers after a missing one are not linked
      {"content\\scripts\\GAME.BIN", 1000, absent, "<null>"},
      {"content\\scripts\\game.bin\\more", 1000, absent, "<null>"},
      {"content\\nothing\\game.bin", 1000, absent, "<null>"},
  };
  for (const case_rec& c : cases) {
    const revision_data rev = c.rev == 1000 ? revision_data() : revision_data::of_revision(int16_t(c.rev));
    uint32_t layer = 99;
    const package_registry::file* f = registry.find_revision(c.path, false, &layer, rev);
    if (c.layer == absent) {
      EXPECT_EQ(f, nullptr) << c.path << " rev " << c.rev;
    } else {
      ASSERT_NE(f, nullptr) << c.path << " rev " << c.rev;
      EXPECT_EQ(int32_t(layer), c.layer) << c.path << " rev " << c.rev;
    }
    EXPECT_EQ(open_text(registry, c.path, rev), c.text) << c.path << " rev " << c.rev;
  }
  // The default find is the default descriptor.
  uint32_t layer = 0;
  ASSERT_NE(registry.find("content\\scripts\\game.bin", false, &layer), nullptr);
  EXPECT_EQ(layer, 4u);
  EXPECT_EQ(registry.find(str_shared("content\\scripts\\game.bin"), false),
            registry.find("content\\scripts\\game.bin", false));
}

TEST_F(layered_packages, folders_resolve_and_link_to_their_newest_copy) {
  package_registry registry(dir.root().c_str(), nullptr, 0);
  uint32_t layer = 9;
  const package_registry::file* scripts = registry.find("content\\scripts", false, &layer);
  ASSERT_NE(scripts, nullptr);
  EXPECT_TRUE(scripts->is_folder());
  EXPECT_EQ(layer, 0u);
  EXPECT_STREQ(scripts->name.c_str(), "scripts");
  // Base scripts -> layer 2 -> layer 4 -> layer 5.
  uint32_t tail_layer = 0;
  const package_registry::file* tail = registry.find_tail(scripts, &tail_layer);
  EXPECT_EQ(tail_layer, 5u);
  EXPECT_STREQ(tail->name.c_str(), "scripts");
  uint32_t limited_layer = 0;
  registry.find_tail_revision(scripts, revision_data::of_revision(-1), &limited_layer);
  EXPECT_EQ(limited_layer, 2u);
  uint32_t next = 0;
  EXPECT_NE(registry.linked(scripts, &next), nullptr);
  EXPECT_EQ(next, 2u);
  // A trailing backslash names the folder; the empty path is the root.
  EXPECT_EQ(registry.find("content\\scripts\\", false), scripts);
  EXPECT_EQ(registry.find("", false), registry.root(0));
  // A folder new in layer 5 links to nothing.
  const package_registry::file* fresh = registry.find("content\\scripts\\fresh", false, &layer);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(layer, 5u);
  EXPECT_FALSE(fresh->has_link());
  EXPECT_EQ(registry.linked(fresh), nullptr);
  // Lookups below a folder of a given layer.
  const package_registry::file* f = registry.find(5, fresh, "new.bin", false, &layer);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(layer, 5u);
  EXPECT_EQ(registry.find(5, scripts, "new.bin", false, &layer), nullptr);  // not a record of layer 5
}

TEST_F(layered_packages, packages_append_in_layer_order_and_patch_00_is_group_2) {
  package_registry registry(dir.root().c_str(), nullptr, 0);
  ASSERT_EQ(registry.package_count(), 6u);
  const char* const names[] = {"content0.vfs0", "patch_00.vfs0", "patch_01.vfs0",
                               "patch_02.vfs0", "patch_03.vfs0", "patch_04.vfs0"};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_STREQ(registry.package_at(i)->name.c_str(), names[i]);
    EXPECT_EQ(std::string(registry.package_at(i)->path.c_str()), dir.root() + names[i]);
  }
  EXPECT_EQ(registry.package_at(1)->group, 2u);  // its entry says 9
  const package_registry::file* f = registry.find("content\\scripts\\game.bin", false);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->package, 2u);  // layer 4's own package 0 follows the two of the base and layer 2
  ASSERT_EQ(registry.package_at(0)->levels.size(), 2u);
  EXPECT_STREQ(registry.package_at(0)->levels[1].c_str(), "zorq\\001");
  // Open type 0 opens no data file.
  EXPECT_EQ(registry.package_at(0)->percent(), 0);
  EXPECT_FALSE(registry.package_at(0)->reader.is_open());
}

TEST_F(layered_packages, completeness_follows_the_data_files) {
  package_registry registry(dir.root().c_str(), nullptr, 0);
  registry.init_states();
  EXPECT_TRUE(registry.content_downloaded());
  uint8_t percent = 0;
  EXPECT_EQ(registry.level_state(percent, str_shared("zorq\\000")), 4);
  EXPECT_EQ(percent, 100);
  EXPECT_EQ(registry.level_state(percent, str_shared("zorq\\001")), 4);
  EXPECT_EQ(percent, 100);
  EXPECT_EQ(registry.level_state(percent, str_shared("zorq\\999")), 255);
  EXPECT_EQ(percent, 0);
  const uint32_t listed[] = {0, 3, 500};
  EXPECT_EQ(registry.packages_state(percent, listed, 3), 4);
  EXPECT_EQ(percent, 100);
  EXPECT_EQ(registry.packages_state(percent, nullptr, 0), 255);
}

TEST_F(layered_packages, a_missing_data_file_keeps_its_package_incomplete) {
  std::filesystem::remove(dir.file("patch_03.vfs0"));
  package_registry registry(dir.root().c_str(), nullptr, 0);
  {
    log_watch watch("patch_03.vfs0");
    registry.init_states();
    EXPECT_EQ(watch.count(), 0);  // a missing data file is a state, not an error
  }
  EXPECT_FALSE(registry.content_downloaded());
  uint8_t percent = 0;
  EXPECT_EQ(registry.level_state(percent, str_shared("zorq\\000")), 4);
  EXPECT_EQ(percent, 100);
  EXPECT_EQ(registry.level_state(percent, str_shared("zorq\\001")), 1);  // base complete, layer 6 not
  EXPECT_EQ(percent, 50);
  {
    log_watch watch("patch_03.vfs0");
    EXPECT_EQ(open_text(registry, "content\\textures\\wall.dds"), "<null>");
    EXPECT_EQ(watch.count(), 1);
  }
  EXPECT_EQ(open_text(registry, "content\\textures\\extra.dds"), "extra7");  // other data files are unaffected
  EXPECT_EQ(registry.package_at(4)->update_progress(40), 40);
  EXPECT_EQ(registry.package_at(4)->update_progress(10), 40);  // never lowered
  registry.package_at(4)->progress.fetch_or(package_registry::progress_busy);
  EXPECT_EQ(registry.level_state(percent, str_shared("zorq\\001")), 2);
  registry.update_installed(0);  // every package of group 0
  EXPECT_EQ(registry.level_state(percent, str_shared("zorq\\001")), 4);
  EXPECT_TRUE(registry.content_downloaded());
}

// Layers 1 to 4, 6 and 7: the roots of 0 to 4 are linked, those of 6 and 7 are not (layer 5 is missing), and the
// folders of 6 and 7 still resolve through the folder links.
TEST(package_registry, roots_link_up_to_the_first_missing_layer) {
  temp_folder dir;
  const std::string root = dir.root();
  auto base = make_layer(root, kind::base, {"content.vfx", "c0.vfs0", {{"content\\a.bin", "a0"}, {"r.txt", "r0"}}});
  std::vector<vfs::package_index_writer> patches;
  patches.reserve(8);  // `older` points into it
  std::vector<const vfs::package_index_writer*> older{&base};
  for (uint32_t layer : {1u, 2u, 3u, 4u, 6u, 7u}) {
    const std::string n = std::to_string(layer);
    patches.push_back(make_layer(
        root, kind::patch,
        {patch_index_name(layer), "p" + n + ".vfs0", {{"content\\a.bin", "a" + n}, {"root" + n + ".txt", "r" + n}}},
        older));
    older.push_back(&patches.back());
  }
  package_registry registry(root.c_str(), nullptr, 0);
  for (uint32_t layer = 0; layer < 4; ++layer) {
    uint32_t next = 0;
    ASSERT_NE(registry.linked(registry.root(layer), &next), nullptr) << layer;
    EXPECT_EQ(next, layer + 1);
  }
  for (uint32_t layer : {4u, 6u, 7u}) EXPECT_EQ(registry.linked(registry.root(layer)), nullptr) << layer;
  EXPECT_EQ(open_text(registry, "root4.txt"), "r4");
  EXPECT_EQ(open_text(registry, "root2.txt"), "r2");
  EXPECT_EQ(open_text(registry, "root6.txt"), "<null>");
  EXPECT_EQ(open_text(registry, "root7.txt"), "<null>");
  EXPECT_EQ(open_text(registry, "r.txt"), "r0");
  uint32_t layer = 0;
  ASSERT_NE(registry.find("content\\a.bin", false, &layer), nullptr);
  EXPECT_EQ(layer, 7u);
  EXPECT_EQ(open_text(registry, "content\\a.bin"), "a7");
  EXPECT_EQ(open_text(registry, "content\\a.bin", revision_data::of_revision(-1)), "a2");
}

TEST(package_registry, revision_descriptors) {
  struct case_rec {
    uint8_t kind;
    int16_t revision;
    uint8_t flag;
    uint32_t limit;
  };
  core.set_level_revisions(0, 3);
  const case_rec cases[] = {
      {0, 1000, 0, 8}, {0, -1, 0, 8}, {2, -1, 0, 2}, {2, 0, 0, 4}, {2, 1, 0, 5}, {2, 2, 0, 6},
      {2, 3, 0, 7},    {2, 4, 0, 8},  {2, -2, 0, 8}, {1, 0, 0, 4}, {1, 0, 1, 7},
  };
  for (const case_rec& c : cases) {
    revision_data rev;
    rev.kind = c.kind;
    rev.revision = c.revision;
    rev.flag = c.flag;
    rev.init_layers();
    EXPECT_EQ(rev.limit(), c.limit) << int(c.kind) << " " << c.revision << " " << int(c.flag);
  }
  core.set_level_revisions(-2, -1);
  revision_data unset;
  unset.kind = 1;
  unset.init_layers();  // -2: not a revision, the limit stays
  EXPECT_EQ(unset.kind, 2);
  EXPECT_EQ(unset.limit(), 8u);
}

TEST(package_registry, a_128th_package_is_dropped) {
  temp_folder dir;
  vfs::package_index_writer index(kind::base);
  vfs::package_data_writer data;
  for (int i = 0; i < 130; ++i) index.add_package(("d" + std::to_string(i) + ".vfs0").c_str());
  const std::string text = "bytes";
  index.add_file("kept.bin", 126, data.add_stored(text.data(), 5));
  index.add_file("dropped.bin", 127, data.add_stored(text.data(), 5));
  write_file(dir.file("content.vfx"), index.image());
  write_file(dir.file("d126.vfs0"), data.bytes());
  write_file(dir.file("d127.vfs0"), data.bytes());
  log_watch watch("content.vfx");
  package_registry registry(dir.root().c_str(), nullptr, 0);
  EXPECT_EQ(watch.count(), 1);
  EXPECT_EQ(registry.package_count(), 127u);
  EXPECT_STREQ(registry.package_at(126)->name.c_str(), "d126.vfs0");
  EXPECT_EQ(registry.package_at(127), nullptr);
  EXPECT_EQ(open_text(registry, "kept.bin"), "bytes");
  EXPECT_NE(registry.find("dropped.bin", false), nullptr);
  EXPECT_EQ(open_text(registry, "dropped.bin"), "<null>");
}

// A base file and three copies; the nearest read picks the copy in the slot's package closest to its end.
TEST(package_registry, nearest_copy_follows_the_last_read) {
  temp_folder dir;
  vfs::package_index_writer index(kind::base);
  index.add_package("p0.vfs0");
  index.add_package("p1.vfs0");
  const uint32_t size = 100;
  index.add_file("a.bin", 0, {0, size, size});
  index.add_copy("a.bin", 1, {1000, size, size});
  index.add_copy("a.bin", 1, {50000, size, size});
  index.add_copy("a.bin", 0, {90000, size, size});
  index.add_file("b.bin", 1, {60000, 10, 10});  // sets the slot to package 1, 60010
  index.add_file("c.bin", 1, {25000, 500, 500});  // package 1, 25500: 1000 and 50000 are equally far
  index.add_file("d.bin", 0, {89000, 10, 10});  // package 0, 89010
  index.add_file("e.bin", 1, {0, 10, 10});        // package 1, 10
  write_file(dir.file("content.vfx"), index.image());
  package_registry registry(dir.root().c_str(), nullptr, 0);
  ASSERT_EQ(registry.copy_count(), 3u);

  struct case_rec {
    const char* before;  // read first, to set the slot
    uint16_t package;
    uint32_t offset;
  };
  const case_rec cases[] = {
      {nullptr, 0, 0},      // the first slot is package 0 at 0: the file itself
      {"b.bin", 1, 50000},  // closest to 60010 in package 1
      {"e.bin", 1, 1000},   // closest to 10
      {"c.bin", 1, 50000},  // a tie: the first in chain order (newest copy first)
      {"d.bin", 0, 90000},  // package 0, closest to 89010
      {"a.bin", 0, 90000},  // the slot now ends after the copy at 90000: it again
  };
  for (const case_rec& c : cases) {
    if (c.before) {
      ASSERT_NE(registry.find(c.before, true), nullptr);
    }
    const package_registry::file* f = registry.find("a.bin", true);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->package, c.package) << (c.before ? c.before : "");
    EXPECT_EQ(f->offset, c.offset) << (c.before ? c.before : "");
    EXPECT_STREQ(f->name.c_str(), "a.bin");
  }
  // Without `nearest` the record itself.
  EXPECT_EQ(registry.find("a.bin", false)->offset, 0u);
  // A file without copies in another package keeps the file.
  ASSERT_NE(registry.find("b.bin", true), nullptr);
  EXPECT_EQ(registry.find_nearest(0, registry.find("d.bin", false), true)->offset, 89000u);
}

TEST(package_registry, version_1_and_2_indexes_and_the_content_version) {
  for (uint32_t version : {1u, 2u, 3u}) {
    temp_folder dir;
    vfs::package_index_writer index(kind::base, version);
    index.stamp = 0x1234 + version;
    index.content_version = "cv" + std::to_string(version);
    index.identifier[0] = 0xAB;
    vfs::package_data_writer data;
    index.add_file("x\\y.bin", index.add_package("d.vfs0"), data.add_stored("yy", 2));
    write_file(dir.file("content.vfx"), index.image());
    write_file(dir.file("d.vfs0"), data.bytes());
    const u_string saved = core.content_version;
    core.content_version = "0";
    package_registry registry(dir.root().c_str(), nullptr, 0);
    EXPECT_EQ(open_text(registry, "x\\y.bin"), "yy") << version;
    EXPECT_EQ(registry.stamp(), 0x1234 + version);
    EXPECT_EQ(registry.identifier()[0], 0xAB);
    EXPECT_STREQ(core.content_version.c_str(), version >= 2 ? ("cv" + std::to_string(version)).c_str() : "0");
    core.content_version = saved;
    const std::vector<uint8_t> image = read_file(dir.file("content.vfx"));
    EXPECT_EQ(vfs::check_package("content.vfx", image.data(), uint32_t(image.size())), 0x1234 + version);
  }
}

TEST(package_registry, check_package_names_and_versions) {
  temp_folder dir;
  vfs::package_index_writer index(kind::base);
  index.stamp = 77;
  write_file(dir.file("content.vfx"), index.image());
  const std::vector<uint8_t> good = index.image();
  std::vector<uint8_t> bad = good;
  bad[0] = 4;
  struct case_rec {
    const char* name;
    const std::vector<uint8_t>* data;
    uint32_t stamp;
  };
  const case_rec cases[] = {
      {"content.vfx", &good, 77}, {"patch.vfx0", &good, 77},  {"x.PATCH", &good, 77}, {"x.patc", &good, 77},
      {"x.pat", &good, 0},        {"content.bin", &good, 0},  {"novfx", &good, 0},    {"content.vfx", &bad, 0},
  };
  for (const case_rec& c : cases)
    EXPECT_EQ(vfs::check_package(c.name, c.data->data(), uint32_t(c.data->size())), c.stamp) << c.name;
  EXPECT_EQ(vfs::check_package("a.vfx", good.data(), 7), 0u);
  EXPECT_EQ(vfs::check_package(dir.file("content.vfx").c_str(), nullptr, 0), 77u);
  EXPECT_EQ(vfs::check_package(dir.file("missing.vfx").c_str(), nullptr, 0), 0u);
}

TEST(package_registry, a_single_index_loads_as_one_layer_without_links) {
  temp_folder dir;
  auto base = make_layer(dir.root(), kind::base, {"content.vfx", "c0.vfs0", {{"content\\a.bin", "a0"}}});
  make_layer(dir.root(), kind::patch,
             {"patch_00.vfx", "p.vfs0", {{"content\\a.bin", "a2"}, {"newdir\\b.bin", "b2"}}}, {&base});
  package_registry single(nullptr, dir.file("patch_00.vfx").c_str(), 1);
  EXPECT_EQ(single.layer_size(1), 0u);
  ASSERT_GT(single.layer_size(0), 0u);
  for (uint32_t i = 0; i < single.layer_size(0); ++i) {
    EXPECT_EQ(single.record(0, i)->flags & package_registry::flag_new, 0) << i;
    EXPECT_FALSE(single.record(0, i)->has_link()) << i;
  }
  EXPECT_EQ(open_text(single, "newdir\\b.bin"), "b2");  // its data file lies beside the index
  EXPECT_EQ(open_text(single, "content\\a.bin"), "a2");
  package_registry empty(dir.root().c_str(), nullptr, 7);
  EXPECT_EQ(empty.layer_size(0), 0u);
  EXPECT_EQ(empty.find("content\\a.bin", false), nullptr);
}

// ---- damaged indexes ----

// A base index of two folders and three files with one copy; mutations damage it.
struct damaged_base : ::testing::Test {
  void TearDown() override { core.content_version = saved_version; }
  void SetUp() override {
    saved_version = core.content_version;
    writer.add_package("d.vfs0", {"lvl"});
    writer.add_file("f\\a.bin", 0, {0, 2, 2});
    writer.add_file("f\\b.bin", 0, {2, 2, 2});
    writer.add_file("g\\c.bin", 0, {4, 2, 2});
    writer.add_copy("f\\a.bin", 0, {0, 2, 2});
    writer.build();
    write_file(dir.file("d.vfs0"), {'a', 'a', 'b', 'b', 'c', 'c'});
  }
  // Loads the image as the base index: true when its files resolve.
  bool loads(const std::vector<uint8_t>& image, int* log_lines = nullptr) {
    write_file(dir.file("content.vfx"), image);
    log_watch watch("content.vfx");
    package_registry registry(dir.root().c_str(), nullptr, 0);
    if (log_lines) *log_lines = watch.count();
    const bool found = registry.find("f\\a.bin", false) && registry.find("g\\c.bin", false);
    EXPECT_EQ(found, registry.layer_size(0) > 0);
    if (found) {
      EXPECT_EQ(open_text(registry, "f\\b.bin"), "bb");
    } else {
      EXPECT_EQ(registry.package_count(), 0u);
      EXPECT_EQ(registry.find("", false), nullptr);
    }
    return found;
  }
  uint32_t record_of(const char* name) const {
    for (uint32_t i = 0; i < writer.records.size(); ++i)
      if (writer.records[i].name == name) return i;
    return 0;
  }

  temp_folder dir;
  vfs::package_index_writer writer{kind::base};
  u_string saved_version;
};

TEST_F(damaged_base, each_damage_rejects_the_index_with_one_line) {
  const size_t counts = writer.counts_offset();
  auto poke32 = [](std::vector<uint8_t>& image, size_t at, uint32_t v) { std::memcpy(&image[at], &v, 4); };
  struct case_rec {
    const char* what;
    std::function<void(vfs::package_index_writer&)> edit_records;  // before the image is made
    std::function<void(std::vector<uint8_t>&)> edit_image;          // after
  };
  const case_rec cases[] = {
      {"version 0", nullptr, [&](auto& im) { poke32(im, 0, 0); }},
      {"version 4", nullptr, [&](auto& im) { poke32(im, 0, 4); }},
      {"short header", nullptr, [&](auto& im) { im.resize(counts + 6); }},
      {"package count", nullptr, [&](auto& im) { poke32(im, counts, 0xFFFFFFFFu); }},
      {"record count", nullptr, [&](auto& im) { poke32(im, counts + 4, 0x10000000u); }},
      {"copy count", nullptr, [&](auto& im) { poke32(im, counts + 8, 5000); }},
      {"first child", [&](auto& w) { w.records[0].field32 = 1000; }, nullptr},
      {"child count", [&](auto& w) { w.records[0].field16 = 60; }, nullptr},
      {"shared children",
       [&](auto& w) {
         w.records[record_of("g")].field16 = 2;
         w.records[record_of("g")].field32 = w.records[record_of("f")].field32;
       },
       nullptr},
      // Every record but the root has exactly one folder, which comes before it: a folder listing itself or an
      // ancestor would make every walk of the tree endless.
      {"a folder lists itself",
       [&](auto& w) {
         w.records[record_of("g")].field16 = 1;
         w.records[record_of("g")].field32 = record_of("g");
       },
       nullptr},
      {"a folder lists the root",
       [&](auto& w) {
         w.records[record_of("g")].field16 = 1;
         w.records[record_of("g")].field32 = 0;
       },
       nullptr},
      {"a folder lists its parent and itself",
       [&](auto& w) {
         w.records[record_of("f")].field16 = 2;
         w.records[record_of("f")].field32 = 0;
       },
       nullptr},
      {"a record without a folder", [&](auto& w) { w.records[record_of("g")].field16 = 0; }, nullptr},
      {"package index", [&](auto& w) { w.records[record_of("b.bin")].field16 = 1; }, nullptr},
      {"absolute package index",
       [&](auto& w) {
         w.records[record_of("b.bin")].flags = package_registry::flag_absolute;
         w.records[record_of("b.bin")].field16 = 3;
       },
       nullptr},
      // Data-file names are joined to the content folder: none may name a file outside it.
      {"package name climbs out", [&](auto& w) { w.packages[0].name = "../../etc/hostname"; }, nullptr},
      {"package name climbs out midway", [&](auto& w) { w.packages[0].name = "sub/../../d.vfs0"; }, nullptr},
      {"package name climbs out with backslashes",
       [&](auto& w) { w.packages[0].name = "sub\\..\\..\\d.vfs0"; }, nullptr},
      {"absolute package name", [&](auto& w) { w.packages[0].name = "/tmp/d.vfs0"; }, nullptr},
      {"copy target", [&](auto& w) { w.copies[0].target = 99; }, nullptr},
      {"copy of a folder", [&](auto& w) { w.copies[0].target = record_of("f"); }, nullptr},
      {"copy package", [&](auto& w) { w.copies[0].package = 4; }, nullptr},
      {"root a file", [&](auto& w) { w.records[0].flags = 0; }, nullptr},
      {"name past the end", nullptr, [&](auto& im) { im.resize(im.size() - 25); }},
      {"level count", [&](auto& w) { w.packages[0].levels.assign(1, "x"); }, [&](auto& im) {
         // the level count of the only package: after its name "d.vfs0\0"
         poke32(im, counts + 12 + 7, 0x7FFFFFFF);
       }},
  };
  const std::vector<uint8_t> sound = writer.image();
  ASSERT_TRUE(loads(sound));
  for (const case_rec& c : cases) {
    vfs::package_index_writer w = writer;
    if (c.edit_records) c.edit_records(w);
    std::vector<uint8_t> image = w.image();
    if (c.edit_image) c.edit_image(image);
    int lines = 0;
    EXPECT_FALSE(loads(image, &lines)) << c.what;
    EXPECT_EQ(lines, 1) << c.what;
  }
}

TEST_F(damaged_base, a_content_version_without_terminator_is_rejected) {
  writer.content_version = "12345";
  std::vector<uint8_t> image = writer.image();
  image.resize(8 + 3);
  EXPECT_FALSE(loads(image));
}

// Every prefix of the image, and images with random bytes changed (fixed seed): never a read outside the image (the
// address sanitizer checks), and either a sound tree or an empty registry.
TEST_F(damaged_base, truncations_and_random_damage_never_read_outside) {
  const std::vector<uint8_t> image = writer.image();
  for (size_t n = 0; n < image.size(); ++n) EXPECT_FALSE(loads({image.begin(), image.begin() + long(n)})) << n;
  std::mt19937 rng(1234);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> damaged = image;
    const int changes = 1 + int(rng() % 4);
    for (int i = 0; i < changes; ++i) damaged[rng() % damaged.size()] = uint8_t(rng());
    write_file(dir.file("content.vfx"), damaged);
    package_registry registry(dir.root().c_str(), nullptr, 0);
    registry.init_states();
    for (const char* path : {"f\\a.bin", "f\\b.bin", "g\\c.bin", "f", "", "f\\a.bin\\x"}) {
      registry.find(path, true);
      open_text(registry, path);
    }
  }
}

// A damaged patch layer is skipped alone; a linked folder that names nothing older is skipped alone.
TEST(package_registry, damaged_patches_skip_the_layer_or_the_record) {
  temp_folder dir;
  const std::string root = dir.root();
  auto base = make_layer(root, kind::base, {"content.vfx", "c0.vfs0", {{"content\\a.bin", "a0"}, {"x\\b.bin", "b0"}}});

  // Layer 2 has a bad version: skipped with one line.
  auto layer2 = make_layer(root, kind::patch, {"patch_00.vfx", "p2.vfs0", {{"content\\a.bin", "a2"}}}, {&base});
  std::vector<uint8_t> image = read_file(dir.file("patch_00.vfx"));
  image[0] = 9;
  write_file(dir.file("patch_00.vfx"), image);

  // Layer 4 links a folder that is not in the base, twice links the same folder, and holds a good file.
  vfs::package_index_writer layer4(kind::patch);
  vfs::package_data_writer data4;
  const uint16_t p4 = layer4.add_package("p4.vfs0");
  layer4.add_file("ghost\\g.bin", p4, data4.add_stored("g4", 2));
  layer4.add_file("content\\a.bin", p4, data4.add_stored("a4", 2));
  layer4.add_file("x\\b.bin", p4, data4.add_stored("b4", 2));
  layer4.add_older_folders(base);
  layer4.add_older_folder("ghost");
  ASSERT_TRUE(layer4.build());
  // Make the "x" link a second link of "content".
  for (auto& r : layer4.records)
    if (r.name == "x") r.name = "content";
  write_file(root + "patch_01.vfx", layer4.image());
  write_file(root + "p4.vfs0", data4.bytes());

  log_watch watch("patch_0");
  package_registry registry(root.c_str(), nullptr, 0);
  EXPECT_EQ(watch.count(), 2);  // the version of patch_00, the two skipped links of patch_01
  EXPECT_EQ(registry.layer_size(2), 0u);
  EXPECT_GT(registry.layer_size(4), 0u);
  EXPECT_EQ(registry.package_count(), 2u);  // the skipped layer's package is not added
  EXPECT_EQ(open_text(registry, "content\\a.bin"), "a4");
  EXPECT_EQ(open_text(registry, "x\\b.bin"), "b0");
  EXPECT_EQ(registry.find("ghost\\g.bin", false), nullptr);
}

// Data files that are truncated or damaged fail only their own files.
TEST(package_registry, offsets_past_the_data_file_fail_only_that_file) {
  temp_folder dir;
  vfs::package_index_writer index(kind::base);
  const uint16_t p = index.add_package("d.vfs0");
  index.add_file("ok.bin", p, {0, 4, 4});
  index.add_file("past.bin", p, {2, 8, 8});
  index.add_file("far.bin", p, {0xFFFFFFF0u, 0x20, 0x20});
  write_file(dir.file("content.vfx"), index.image());
  write_file(dir.file("d.vfs0"), {'o', 'k', 'o', 'k'});
  package_registry registry(dir.root().c_str(), nullptr, 0);
  registry.init_states();
  {
    log_watch watch("past.bin");
    EXPECT_EQ(open_text(registry, "past.bin"), "<null>");
    EXPECT_EQ(watch.count(), 1);  // reported under the file's own name
  }
  EXPECT_EQ(open_text(registry, "far.bin"), "<null>");
  EXPECT_EQ(open_text(registry, "ok.bin"), "okok");
}

// The process's registry reads "@bundle/" and answers the core's completeness questions.
TEST_F(layered_packages, the_process_registry_reports_to_the_core) {
  {
    global_content content(dir.path);
    ASSERT_TRUE(vfs::registry_exists());
    EXPECT_STREQ(vfs::registry()->package_at(0)->path.c_str(), "@bundle/content0.vfs0");
    EXPECT_TRUE(core.content_downloaded());
    EXPECT_TRUE(core.level_downloaded(str_shared("zorq\\000")));
    uint8_t progress = 0;
    EXPECT_EQ(core.level_state(progress, str_shared("zorq\\001")), 4);
    EXPECT_EQ(progress, 100);
    EXPECT_EQ(core.sound_state(progress, str_shared("en")), 255);
    EXPECT_TRUE(vfs::exists("content\\scripts\\game.bin"));
    EXPECT_TRUE(vfs::exists("content\\scripts"));
    EXPECT_FALSE(vfs::exists("content\\scripts\\none.bin"));
    EXPECT_EQ(vfs::file_size("content\\scripts\\game.bin"), 6u);
    EXPECT_EQ(vfs::file_size("content\\scripts"), 0u);
    vfs::ireader_ptr r = vfs::ropen("content\\textures\\wall.dds");
    ASSERT_TRUE(r);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->data()), r->length()), "wall6");
  }
  EXPECT_FALSE(vfs::registry_exists());
}

TEST(package_registry, sound_packages_report_by_language) {
  temp_folder dir;
  vfs::package_index_writer index(kind::base);
  vfs::package_data_writer data;
  index.add_file("a.bin", index.add_package("content0.vfs0"), data.add_stored("a", 1));
  index.add_file("s\\en.bin", index.add_package("content_sounds_en.vfs0"), data.add_stored("e", 1));
  index.add_file("s\\de.bin", index.add_package("content_sounds_de.vfs0"), data.add_stored("d", 1));
  index.add_package("addon.vfs0", {}, 60);
  write_file(dir.file("content.vfx"), index.image());
  write_file(dir.file("content0.vfs0"), data.bytes());
  write_file(dir.file("content_sounds_en.vfs0"), data.bytes());
  package_registry registry(dir.root().c_str(), nullptr, 0);
  registry.init_states();
  uint8_t percent = 0;
  EXPECT_EQ(registry.sound_state(percent, str_shared("en")), 4);
  EXPECT_EQ(percent, 100);
  EXPECT_EQ(registry.sound_state(percent, str_shared("de")), 1);
  EXPECT_EQ(percent, 0);
  EXPECT_EQ(registry.package_at(3)->progress_byte(), 0);  // an add-on that is not mounted
  str_shared folder;
  EXPECT_FALSE(registry.is_dlc_mounted(folder, 7));
  // Missing sounds and add-ons do not hold the content back.
  EXPECT_TRUE(registry.content_downloaded());
  write_file(dir.file("content_sounds_de.vfs0"), data.bytes());
  registry.push_sound(str_shared("de"), str_shared("unused"));
  EXPECT_EQ(registry.sound_state(percent, str_shared("de")), 4);
  EXPECT_EQ(percent, 100);
}

TEST(package_registry, an_empty_registry_has_nothing) {
  temp_folder dir;
  package_registry registry(dir.root().c_str(), nullptr, 0);
  registry.init_states();
  EXPECT_EQ(registry.find("a", false), nullptr);
  EXPECT_EQ(registry.find("", false), nullptr);
  EXPECT_FALSE(registry.content_downloaded());
  uint8_t percent = 9;
  EXPECT_EQ(registry.level_state(percent, str_shared("x")), 255);
  EXPECT_EQ(percent, 0);
  EXPECT_EQ(open_text(registry, "a"), "<null>");

  // A base index without records, with a patch that links into it.
  vfs::package_index_writer base(kind::base);
  base.add_folder("content");
  make_layer(dir.root(), kind::patch, {"patch.vfx0", "p.vfs0", {{"content\\a.bin", "a"}}}, {&base});
  base.build();
  base.records.clear();
  write_file(dir.file("content.vfx"), base.image());
  package_registry hollow(dir.root().c_str(), nullptr, 0);
  EXPECT_EQ(hollow.layer_size(0), 0u);
  EXPECT_EQ(hollow.find("content\\a.bin", false), nullptr);
  EXPECT_EQ(hollow.find("", false), nullptr);
}

}  // namespace
