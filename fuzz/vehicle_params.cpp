// A vehicle record as class data and level files hold it (the engine, inputs, suspension and the steering curve with
// its array of points), then the next value of the stream. The vehicle loads it in place of its defaults.
#include <cstdint>
#include <cstdio>

#include "archive_input.h"
#include "dErazud/archive/u_archive.h"
#include "dErazud/object/vehicle_params.h"
#include "fuzz_support.h"
#include "uCore/vfs/storage.h"

using fuzz_support::bytes;

namespace {

veh_data sample(uint32_t points_used) {
  veh_data v;
  v.com_offset = {0.f, -0.4f, 0.1f};
  v.engine.max_rpm = 6000.f;
  v.engine.max_torque = 420.f;
  for (int i = 0; i < veh_engine_data::curve_points; ++i) v.engine.torque_curve[i] = 0.5f + 0.05f * float(i);
  v.digital_input.accel = {2.f, 4.f};
  v.analog_input.left = {1.f, 1.5f};
  v.diff_type = 1;
  for (int i = 0; i < veh_suspension_system_data::wheel_count; ++i) {
    v.suspension.wheels[i].tire = {uint32_t(i), 0.2f};
    v.suspension.wheels[i].dampfer = {0.1f, 0.2f, 300.f, 40.f};
  }
  v.steering.max_steer = 0.6;
  v.steering.vel_vs_steer_size = points_used;
  v.steering.vel_vs_steer_count = veh_steering_system_data::max_points;
  for (int i = 0; i < veh_steering_system_data::max_points; ++i) v.steering.vel_vs_steer[i] = {5.f * float(i), 0.6f};
  return v;
}

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  const uint8_t writer_flags[] = {0x10, 0x14};
  for (uint8_t flags : writer_flags)
    for (uint32_t used : {0u, 5u, 8u}) {
      const auto write = [&](const u_archive_ptr& w) {
        sample(used).save_dynamic(*w);
      };
      fuzz_support::add_archive_seed(sink, "used_" + std::to_string(unsigned(used)), flags, write);
    }
}

// Input: a stream with its flags byte holding one vehicle record and a u32 behind it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::archive_input input(data, size);
  u_archive_ptr r = input.archive;
  if (!r) return 0;
  veh_data v;
  v.load_dynamic(*r, 1);
  fuzz_support::read_next(*r);
  // What was loaded is written again, as a vehicle saved after loading would be.
  vfs::istorage_ptr storage = vfs::istorage::create();
  if (u_archive_ptr w = create_u_archive_stream(storage.get(), 0x10)) v.save_dynamic(*w);
  return 0;
}
