// An entity's list of shared scripts, as spawn data holds it: the array of entries with their script references
// (file name, whole dynamic state or exposed blocks, named block states), then the next value of the image. The
// entity keeps the entries it could read and drops the scripts whose files are unknown.
#include <cstdint>
#include <cstdio>

#include "dErazud/archive/u_archive.h"
#include "dErazud/engine/engine.h"
#include "dErazud/object/uobject.h"
#include "dErazud/standins/vs_standin.h"
#include "archive_input.h"
#include "fuzz_support.h"
#include "uCore/vfs/storage.h"

using fuzz_support::bytes;

namespace {

constexpr const char* known_script = "scripts\\door.vs";

class value_block final : public vs::block {
 public:
  explicit value_block(uint16_t index) : index_(index) {}
  str_shared state_name() const override { return index_ == 3 ? str_shared("armed") : str_shared(); }
  bool state() const override { return on; }
  void state(bool value) override { on = value; }
  uint8_t value = 0;
  bool on = false;

 private:
  uint16_t index_;
};

// A script of one value and two exposed blocks (3 and 7).
class value_core final : public vs::core {
 public:
  value_core() {
    exposed.push_back(3);
    exposed.push_back(7);
  }
  bool load(u_archive& a) override {
    a.r_u32(0, "counter", counter);
    return true;
  }
  void save(u_archive& a, bool) const override { a.w_u32(0, "counter", counter); }
  bool load_ref(const char* reference, const vs::block_id_pair_vec*, const int&, bool, bool) override {
    return standins::vs_script_known(reference);
  }
  vs::block* create_block(const char*, uint16_t index) override {
    return index == 3 || index == 7 ? new value_block(index) : nullptr;
  }
  bool load_block(u_archive& a, vs::block* target) override {
    a.r_u8(0, "value", static_cast<value_block*>(target)->value);
    return true;
  }
  void save_block(u_archive& a, uint16_t index) const override { a.w_u8(0, "value", uint8_t(index)); }
  uint32_t block_count() const override { return 2; }
  vs::block* block_at(uint32_t i) const override { return const_cast<value_block*>(&blocks_[i]); }

  uint32_t counter = 0;

 private:
  value_block blocks_[2] = {value_block(3), value_block(7)};
};

vs::core* make_core() { return new value_core(); }

void prepare() {
  static const bool done = [] {
    standins::vs_set_core_maker(&make_core);
    standins::vs_register_script(known_script);
    return true;
  }();
  (void)done;
}

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  prepare();
  const uint8_t writer_flags[] = {0x10, 0x11};
  for (uint8_t flags : writer_flags)
    for (uint8_t mode = 0; mode < 3; ++mode) {
      engine.save_mode = mode;
      named_vs_list list;
      named_vs& door = list.push_back();
      door.name = str_shared("door");
      door.reference = str_shared(known_script);
      door.core = make_core();
      door.no_quick_save = 1;
      named_vs& gone = list.push_back();
      gone.name = str_shared("gone");
      gone.reference = str_shared("scripts\\gone.vs");
      named_vs& spare = list.push_back();
      spare.name = str_shared("spare");
      const auto write = [&](const u_archive_ptr& w) {
        uobject::save_vss(*w, list, "vs_list", "Scripts");
      };
      fuzz_support::add_archive_seed(sink, "mode_" + std::to_string(unsigned(mode)), flags, write);
      uobject::clear_vss(list, 0);
    }
  engine.save_mode = 0;
}

// Input: a stream with its flags byte holding one script list and a u32 behind it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  prepare();
  fuzz_support::archive_input input(data, size);
  u_archive_ptr r = input.archive;
  if (!r) return 0;
  named_vs_list list;
  uobject::load_vss(*r, list, nullptr, "vs_list");
  fuzz_support::read_next(*r);
  uobject::clear_vss(list, 0);
  return 0;
}
