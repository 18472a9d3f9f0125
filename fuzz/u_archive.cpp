// The engine's archive: the core's keyed values and the references to shared assets (models, motions, parts,
// parameters, attach points, sounds, colour animations, scripts), stored as names or name CRCs, read without the
// renderer, skeleton or sound manager that would resolve them.
#include <cstdint>
#include <cstdio>
#include <string>

#include "dErazud/archive/u_archive.h"
#include "archive_input.h"
#include "fuzz_support.h"
#include "uCore/archive_sample.h"
#include "uCore/vfs/storage.h"

using fuzz_support::bytes;

namespace {

const uint8_t writer_flags[] = {0x10, 0x14, 0x30, 0x34};
const uint64_t keys[] = {0, archive_core::key_crc};

void save_references(u_archive& a) {
  for (uint64_t key : keys) {
    a.w_model(key, "model", "", nullptr);
    a.w_anim_str(key, "motion", "", static_cast<const riduraz::model*>(nullptr), str_shared("walk_forward"));
    a.w_part_str(key, "part", "", nullptr, str_shared("head"));
    a.w_attp_str(key, "attp", "", str_shared("hand_r"), nullptr);
    a.w_sound(key, "sound", "", usound::sound());
    a.w_color_anim(key, "color", "", nullptr);
    a.w_vs_ref(key, "script", "", str_shared("door_open"));
  }
}

void load_references(u_archive& a) {
  for (uint64_t key : keys) {
    a.r_model(key, "model", "fuzz");
    a.r_anim_str(key, "motion", str_shared("skeleton"), "fuzz");
    a.r_part(key, "part", nullptr);
    a.r_attp(key, "attp", nullptr);
    a.r_sound(key, "sound");
    a.r_color_anim(key, "color");
    a.r_vs_ref(key, "script");
  }
  a.r_param(0, "param", nullptr);
  a.r_anim(0, "anim", static_cast<const uskeleton::model_value*>(nullptr), "fuzz");
}

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  for (uint8_t flags : writer_flags) {
    vfs::istorage_ptr storage = vfs::istorage::create();
    {
      u_archive_ptr w = create_u_archive_stream(storage.get(), flags);
      if (!w) continue;
      save_references(*w);
      archive_sample::save(*w, archive_sample::make_sample());
    }
    char name[32];
    std::snprintf(name, sizeof(name), "references_flags_%02x", flags);
    sink.add(name, bytes(storage->data(), storage->data() + storage->size()));
  }
}

// Input: a stream with its flags byte holding the references, then the sample record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::archive_input input(data, size);
  u_archive_ptr r = input.archive;
  if (!r) return 0;
  load_references(*r);
  archive_sample::sample back;
  archive_sample::load(*r, back);
  return 0;
}
