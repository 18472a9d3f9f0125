// Binding presets: the section written, read back and written again gives the same bytes; short, long and damaged
// data give the lists the reader can make out without disturbing what follows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dErazud/game/igame.h"
#include "presets_fixture.h"

namespace {

using namespace presets_test;

std::string text(const str_shared& s) { return s.is_null() ? "<null>" : s.c_str(); }

TEST(PresetsStorage, WriteLoadSaveGivesIdenticalBytes) {
  const bytes written = write(sample());
  ASSERT_GT(written.size(), 1u);
  const presets_storage loaded = read(written);
  EXPECT_EQ(write(loaded), written);

  ASSERT_EQ(loaded.gamepad_.size(), 7u);
  const char* const names[] = {"preset1", "preset2", "preset3", "preset4", "keyboard_defaults", "menu_pc_preset",
                               "menu_xbox_preset"};
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(text(loaded.gamepad(i)->name), names[i]) << i;
  ASSERT_EQ(loaded.preset_names_.size(), 4u);
  EXPECT_EQ(text(loaded.preset_names_[3]), "preset4");

  const input_preset::key_bind_storage& first = *loaded.gamepad(0);
  ASSERT_EQ(first.records.size(), 4u);
  EXPECT_EQ(text(first.records[0].key), "padA");
  EXPECT_EQ(text(first.records[0].shift), "");  // a one-key binding
  EXPECT_EQ(text(first.records[2].shift), "padRIGHT_SHOULDER");
  EXPECT_TRUE(first.records[3].hold);

  ASSERT_EQ(loaded.popup_.size(), 5u);
  const input_preset::popup_bind& popup = loaded.popup(4)->records[1];
  EXPECT_EQ(text(loaded.popup(4)->name), "preset");
  EXPECT_EQ(text(popup.action), "popup_devices");
  EXPECT_TRUE(popup.hold);
  EXPECT_EQ(popup.align, 2);
  EXPECT_EQ(popup.base, 4);
  ASSERT_EQ(loaded.gamepad_custom_default().size(), 3u);
  EXPECT_EQ(text(loaded.gamepad_custom_default()[1].key), "padBOGUS");
}

TEST(PresetsStorage, ThreePresetsLeaveTheFourthEmptyAndUnnamed) {
  const bytes written = write(sample(3));
  const presets_storage loaded = read(written);
  ASSERT_EQ(loaded.gamepad_.size(), 7u);
  EXPECT_TRUE(loaded.gamepad(3)->name.is_null());
  EXPECT_TRUE(loaded.gamepad(3)->records.empty());
  EXPECT_EQ(text(loaded.gamepad(4)->name), "keyboard_defaults");
  EXPECT_EQ(loaded.gamepad(4)->records.size(), 3u);

  const bytes saved = write(loaded);
  EXPECT_EQ(saved, written);
  uint32_t count = 0;  // the array's count follows the flags byte
  ASSERT_GT(saved.size(), 5u);
  std::memcpy(&count, saved.data() + 1, sizeof(count));
  EXPECT_EQ(count, 3u);
}

TEST(PresetsStorage, SavingStopsAtTheFirstUnnamedPreset) {
  struct case_rec {
    const char* second_name;  // null: no name
    uint32_t saved;
  } const cases[] = {{nullptr, 1}, {"", 1}, {"preset2", 4}};
  for (const case_rec& c : cases) {
    presets_storage p = sample();
    p.gamepad_[1].name = c.second_name ? str_shared(c.second_name) : str_shared();
    const bytes saved = write(p);
    uint32_t count = 0;
    std::memcpy(&count, saved.data() + 1, sizeof(count));
    EXPECT_EQ(count, c.saved) << (c.second_name ? c.second_name : "null");
    EXPECT_EQ(read(saved).gamepad(4)->records.size(), 3u);  // what follows the array stays readable
  }
}

TEST(PresetsStorage, SurplusPresetsAreReadAndDropped) {
  // Six gamepad presets and seven popup layouts, then the usual fields.
  const presets_storage base = sample();
  vfs::istorage_ptr storage = vfs::istorage::create();
  {
    u_archive_ptr a = create_u_archive_stream(storage.get(), archive_core::flag_flat);
    {
      u_archive_array_handle array = a->w_array_s(0, "gamepad_presets", "rec_%04d", 6);
      for (int i = 0; i < 6; ++i) base.gamepad_[i % 4].save(*array->next());
    }
    for (uint32_t i = 4; i < 7; ++i) base.gamepad_[i].save(*a);
    {
      u_archive_array_handle array = a->w_array_s(0, "popup_presets", "rec_%04d", 7);
      for (int i = 0; i < 7; ++i) base.popup_[i % 5].save(*array->next());
    }
    base.save_gamepad_custom(a, base.gamepad_custom_);
  }
  const bytes b(storage->data(), storage->data() + storage->size());
  const presets_storage loaded = read(b);
  EXPECT_EQ(write(loaded), write(base));
}

TEST(PresetsStorage, DamagedDataGivesShorterListsAndNoCrash) {
  const bytes whole = write(sample());
  for (size_t cut : {size_t{0}, size_t{1}, size_t{3}, whole.size() / 3, whole.size() / 2, whole.size() - 1}) {
    const bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    const presets_storage loaded = read(part);
    EXPECT_EQ(loaded.gamepad_.size(), 7u) << cut;
    EXPECT_EQ(loaded.popup_.size(), 5u) << cut;
    EXPECT_LE(loaded.gamepad_custom_default().size(), 3u) << cut;
  }
  // A count far beyond the data ends the array at the data's end.
  bytes huge = whole;
  const uint32_t count = 0x7FFFFFFF;
  std::memcpy(huge.data() + 1, &count, sizeof(count));
  const presets_storage loaded = read(huge);
  EXPECT_EQ(loaded.gamepad_.size(), 7u);
}

// Game data whose flags byte holds bits no writer makes is refused whole: the presets stay empty, and an array
// whose count says 2^32 elements does not stall the loader.
TEST(PresetsStorage, FlagsNoWriterMakesGiveEmptyPresets) {
  bytes preset_bit = write(sample());
  preset_bit[0] |= archive_core::flag_preset;
  bytes high_bit = write(sample());
  high_bit[0] |= 0x80;
  struct flags_case {
    const char* name;
    bytes data;
  } const cases[] = {
      {"preset bit and a 2^32 count", {0x18, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"preset bit over written presets", preset_bit},
      {"bit 0x80 over written presets", high_bit},
  };
  for (const flags_case& c : cases) {
    SCOPED_TRACE(c.name);
    const presets_storage loaded = read(c.data);
    ASSERT_EQ(loaded.gamepad_.size(), 7u);
    EXPECT_EQ(loaded.popup_.size(), 5u);
    for (const input_preset::key_bind_storage& s : loaded.gamepad_) EXPECT_TRUE(s.records.empty());
    EXPECT_TRUE(loaded.gamepad_custom_default().empty());
  }
}

TEST(PresetsStorage, LoadingTwiceAppends) {
  const bytes written = write(sample());
  presets_storage p;
  p.load(reader(written));
  p.load(reader(written));
  EXPECT_EQ(p.gamepad_.size(), 7u);
  EXPECT_EQ(p.gamepad(0)->records.size(), 8u);
  EXPECT_EQ(p.preset_names_.size(), 4u);
}

TEST(GameData, PresetsLiveInTheirSection) {
  igame::game_data data;
  data.presets = sample();
  vfs::istorage_ptr storage = vfs::istorage::create();
  {
    u_archive_ptr a = create_u_archive_stream(storage.get(), archive_core::flag_flat);
    data.save(a);
  }
  const bytes b(storage->data(), storage->data() + storage->size());
  igame::game_data loaded;
  loaded.load(reader(b));
  EXPECT_EQ(write(loaded.presets), write(data.presets));

  igame::game_data empty;  // an empty game data file: the presets are named and empty
  const bytes flags_only = {archive_core::flag_flat};
  empty.load(reader(flags_only));
  EXPECT_EQ(empty.presets.preset_names_.size(), 4u);
  EXPECT_TRUE(empty.presets.gamepad_.empty());
}

}  // namespace
