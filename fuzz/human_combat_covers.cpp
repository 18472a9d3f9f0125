// A level's human-combat-cover file, as the level tools write it into the level folder: version, count, records,
// index entries and an optional axis byte. The reader takes the whole file or nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "dErazud/cover/human_combat_covers.h"
#include "fuzz_support.h"

using fuzz_support::bytes;

namespace {

bytes image_of(size_t count, bool with_axis, uint32_t x_major) {
  ucover::hcc_vector hccs;
  ucover::hcc_position_vector positions;
  for (size_t i = 0; i < count; ++i) {
    ucover::human_combat_cover r{};
    r.cover_id = static_cast<uint16_t>(i * 2);
    r.pose_mask = 0x3F;
    for (auto& pose : r.poses) pose.ground_cell = static_cast<int32_t>(i);
    hccs.push_back(r);
    const _vec3<float> at{float(i) * 3.5f - 20.f, 1.f, float(i % 7) * -2.25f};
    positions.push_back(ucover::make_hcc_position(at, x_major, static_cast<uint16_t>(i * 2), static_cast<uint16_t>(i)));
  }
  ucover::sort_hcc_positions(positions);
  u_vector32<uint8_t> out;
  if (!ucover::write_human_combat_covers(hccs, positions, x_major, with_axis, out)) return {};
  return bytes(out.begin(), out.end());
}

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  sink.add("one_x_major", image_of(1, true, 1));
  sink.add("five_z_major", image_of(5, true, 0));
  sink.add("three_no_axis", image_of(3, false, 1));
  sink.add("empty", image_of(0, true, 1));
}

// Input: the file image.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ucover::hcc_vector hccs;
  ucover::hcc_position_vector positions;
  uint32_t x_major = 7;
  const char* error = nullptr;
  const bool ok = ucover::read_human_combat_covers(data, size, hccs, positions, x_major, &error);
  if (ok != (hccs.size() != 0) || hccs.size() != positions.size()) std::abort();
  if (!ok && x_major != 7) std::abort();
  uint32_t sum = 0;
  for (const ucover::hcc_position& p : positions) sum += p.cover_index + p.hcc_index;
  for (const ucover::human_combat_cover& r : hccs) sum += r.cover_id;
  volatile uint32_t sink = sum;  // touches every byte read
  (void)sink;
  return 0;
}
