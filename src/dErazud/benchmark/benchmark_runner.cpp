#include "dErazud/benchmark/benchmark_runner.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "dErazud/callbacks/serializable_callback.h"
#include "dErazud/camera/engine_camera.h"
#include "dErazud/console/console.h"
#include "dErazud/console/console_vars.h"
#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/game/igame.h"
#include "rIduraz/interface/render_server.h"
#include "uCore/core/u_core.h"
#include "uCore/core/u_platform.h"
#include "uCore/debug/debug.h"
#include "uCore/debug/trace.h"
#include "uCore/log/log.h"
#include "uCore/strings/sz_helpers.h"
#include "uInput/manager/input_manager.h"

std::atomic<uint8_t> g_bench_run{0};
std::atomic<uint8_t> g_bench_runs_cnt{0};

namespace benchmark {
namespace {

constexpr char tracks_folder[] = "levels_tracks\\";
constexpr char track_suffix[] = "_benchmark";
constexpr char default_track[] = "default_benchmark";
constexpr char default_gate[] = "levels_tracks\\benchmark\\benchmark_gate";

// Wall-time limit, in seconds, for the gate track to start playing once a run's map was requested.
uconsole::c_int bench_time_limit("bench_time_limit", 300, 1, 86400);

// The runner's state: written on the primary thread and by the track-end callback.
std::atomic<int32_t> bench_state{0};
char map_name[name_size];
char bench_track[name_size];
name_list bench_tracks;
uint32_t bench_tracks_num = 0;
name_list bench_options_list;
uint8_t is_output = 0;
char bench_preset_name[name_size];
camera_track_box ctrack_box;
uint64_t sample_stamp = 0;
uint64_t wait_since = 0;  // tick count when the runner began waiting for the gate track
int failure_status = 0;
str_shared gate_track_name;

threading::spin_lock samples_lock;  // guards delta_frames (appended on the
                                    // primary, emptied by the track's end)
u_vector32<float> delta_frames;

uint64_t platform_ticks() { return u_platform::tick_count(); }
tick_source clock_ticks = &platform_ticks;
uint64_t clock_rate = 0;  // 0: the platform's rate

uint64_t now() { return clock_ticks(); }
uint64_t ticks_per_second() {
  const uint64_t rate = clock_rate ? clock_rate : platform.ticks_per_second;
  return rate ? rate : 1;
}

// Copies `text` into a name buffer; false (with a log line, the buffer untouched) when it does not fit.
bool copy_name(char (&out)[name_size], const char* text, const char* what) {
  const size_t length = std::strlen(text);
  if (length >= name_size) {
    log_printf("! benchmark: %s longer than %u characters skipped", what, static_cast<unsigned>(name_size - 1));
    return false;
  }
  std::memcpy(out, text, length + 1);
  return true;
}

// `name` + "_benchmark" into out; false (logged) when it does not fit.
bool track_name(char (&out)[name_size], const char* name) {
  if (std::strlen(name) + sizeof(track_suffix) > name_size) {
    log_printf("! benchmark: track name longer than %u characters skipped", static_cast<unsigned>(name_size - 1));
    return false;
  }
  std::snprintf(out, name_size, "%s%s", name, track_suffix);
  return true;
}

void add_sample() {
  const uint64_t t = now();
  const float seconds =
      static_cast<float>(static_cast<double>(t - sample_stamp) / static_cast<double>(ticks_per_second()));
  sample_stamp = t;
  std::lock_guard<threading::spin_lock> guard(samples_lock);
  delta_frames.push_back(seconds);
}

size_t sample_count() {
  std::lock_guard<threading::spin_lock> guard(samples_lock);
  return delta_frames.size();
}

void enter_wait() {
  wait_since = now();
  bench_state.store(4);
}

// Ends the benchmark after a fault: a log line, the failure status, "quit".
void give_up(const char* reason) {
  log_printf("! benchmark: %s; quitting", reason);
  failure_status = debug::failure_exit_status;
  console()->execute_deferred_text("quit");
  bench_state.store(0);
}

// Starts a run: requests the map.
void start_map() {
  if (!map_name[0]) console()->execute_text("quit");
  if (g_level)
    console()->execute_deferred("change_map %s", map_name);
  else
    console()->execute_deferred("map %s", map_name);
  {
    std::lock_guard<threading::spin_lock> guard(samples_lock);
    delta_frames.push_back(0.0f);
  }
  bench_tracks_num = 0;
  enter_wait();
}

// Whether item `name` appears whole in the parameter text.
bool has_item(const char* params, const char* name) {
  const int count = sz_item_count(params, ' ');
  char item[name_size];
  for (int i = 0; i < count; ++i)
    if (std::strcmp(sz_item(params, i, item, sizeof(item), ' ', "", false), name) == 0) return true;
  return false;
}

const char* current_params = "";  // the parameter text of the call in progress

// Ends a run: the next run, or closing after the last. The run counter grows by one; it stays at 255 rather than
// wrapping back to the first run.
void next_run() {
  const uint8_t run = g_bench_run.load();
  if (run < 255) g_bench_run.store(static_cast<uint8_t>(run + 1));
}

// Ends a run: the next run, or closing after the last (the counter then stands two above the run count).
void on_benchamerk_stoped() {
  if (g_bench_run.load() == g_bench_runs_cnt.load()) {
    bench_state.store(has_item(current_params, "-close_on_finish") ? 8 : 7);
    next_run();
  } else {
    console()->execute_deferred_text("disconnect");
    bench_state.store(3);
  }
  if (bench_tracks.empty() || bench_tracks_num >= bench_tracks.size()) next_run();
}

void play_benchmark() {
  switch (bench_state.load()) {
    case 3:
      start_map();
      break;
    case 4: {
      if (g_level && g_level->input_enabled()) {
        if (g_input) g_input->release_all(uinput::rt_keep);
        g_level->disable_input();
      }
      camera_manager* cameras = g_game ? g_game->cameras() : nullptr;
      if (cameras && cameras->find_track(gate_track())) {
        ctrack_box.start_ctrack();
      } else if (now() - wait_since > static_cast<uint64_t>(bench_time_limit.get_value()) * ticks_per_second()) {
        log_printf("! benchmark: the gate track '%s' did not play within %d s", gate_track().c_str(),
                   bench_time_limit.get_value());
        give_up("time limit reached");
      }
      break;
    }
    case 6:
      on_benchamerk_stoped();
      break;
    default:
      break;
  }
}

void apply_command_line(const char* params) {
  command_line_rec rec;
  parse_command_line(params, rec);
  std::memcpy(map_name, rec.map_name, name_size);
  std::memcpy(bench_track, rec.bench_track, name_size);
  std::memcpy(bench_preset_name, rec.preset_name, name_size);
  bench_tracks = rec.bench_tracks;
  bench_tracks_num = 0;
  is_output = rec.is_output;
  if (rec.has_options) {
    bench_options_list = rec.options;
    bench_options_proc(bench_options_list, bom_apply);
  }
  if (!bench_track[0]) std::memcpy(bench_track, default_track, sizeof(default_track));
  g_bench_runs_cnt.store(rec.runs_cnt ? rec.runs_cnt : 2);
  g_bench_run.store(1);
  bench_state.store(3);
}

}  // namespace

void parse_command_line(const char* params, command_line_rec& out) {
  out = command_line_rec();
  if (!params) return;
  const int count = sz_item_count(params, ' ');
  // Items are at most as long as the whole text; names are checked for length where they are stored.
  const size_t item_size = std::strlen(params) + 1;
  std::unique_ptr<char[]> item(new char[item_size]);
  std::unique_ptr<char[]> next(new char[item_size]);
  for (int i = 0; i < count; ++i) {
    sz_item(params, i, item.get(), item_size, ' ', "", false);
    const bool has_next = i + 1 < count;
    if (has_next) sz_item(params, i + 1, next.get(), item_size, ' ', "", false);
    const char* it = item.get();
    const char* value = next.get();
    if (std::strcmp(it, "-benchmark") == 0) {
      if (has_next) copy_name(out.map_name, value, "map name");
    } else if (std::strcmp(it, "-bench_runs") == 0 || std::strcmp(it, "\"-bench_runs") == 0) {
      // A count above 255 is held as 255 rather than wrapped.
      if (has_next) out.runs_cnt = static_cast<uint8_t>(std::clamp(std::atoi(value), 0, 255));
    } else if (std::strcmp(it, "-bench_output") == 0) {
      if (has_next) out.is_output = static_cast<uint8_t>(std::atoi(value)) != 0 ? 1 : 0;
    } else if (std::strcmp(it, "-bench_track") == 0) {
      if (has_next) track_name(out.bench_track, value);
    } else if (std::strcmp(it, "-bench_track_count") == 0) {
      if (!has_next) continue;
      const char* cursor = value;
      u_string name;
      while (sz_item_it(cursor, ',', name, false)) {
        char full[name_size];
        if (!track_name(full, name.c_str())) continue;
        if (!out.bench_tracks.push_back(str_shared(full))) break;
        // The joined list is only shown; it stops growing when the next name no longer fits.
        const size_t length = std::strlen(out.bench_track);
        const size_t separator = length ? 2 : 0;
        if (length + separator + std::strlen(full) < name_size)
          std::snprintf(out.bench_track + length, name_size - length, "%s%s", length ? ", " : "", full);
      }
    } else if (std::strcmp(it, "-bench_options") == 0) {
      if (!has_next || out.has_options) continue;
      const char* options = std::strstr(params, "-bench_options ");
      if (!options) continue;
      sz_stream_to_list(out.options, options + std::strlen("-bench_options "), ',', false);
      out.has_options = true;
    } else if (std::strcmp(it, "-bench_preset_name") == 0) {
      if (has_next) copy_name(out.preset_name, value, "preset name");
    }
  }
}

void bench_options_proc(name_list& options, bench_options_mode mode) {
  if (mode != bom_apply) return;
  console()->execute_text("r_enable_rapi_change 1");
  console()->execute_text("r_enable_res_change 1");
  name_list parts;
  for (const str_shared& option : options) {
    sz_stream_to_list(parts, option.c_str(), ' ', false);
    if (parts.size() < 3 || parts[2].size() == 0) {
      log_printf("! benchmark: option '%s' skipped (expected name, value and kind)", option.c_str());
      continue;
    }
    // Only variables are set: an option never runs a command such as "quit".
    uconsole::command* command = nullptr;
    switch (std::atoi(parts[2].c_str())) {
      case 0:
        command = console()->get_integer(parts[0].c_str());
        if (command && command->kind != uconsole::command_kind::integer &&
            command->kind != uconsole::command_kind::boolean && command->kind != uconsole::command_kind::token)
          command = nullptr;
        break;
      case 1:
        command = console()->get_float(parts[0].c_str());
        if (!uconsole::as_float(command)) command = nullptr;
        break;
      default:
        break;
    }
    if (command) command->execute(parts[1].c_str());
  }
  if (g_render) g_render->mega_uber_update_deffered();
}

void camera_track_box::start_ctrack() {
  if (!g_level) return;
  if (!bench_tracks.empty() && bench_tracks_num < bench_tracks.size()) {
    std::snprintf(bench_track, name_size, "%s", bench_tracks[bench_tracks_num].c_str());
    ++bench_tracks_num;
  }
  char full[name_size + 1];
  const int length = std::snprintf(full, sizeof(full), "%s%s\\%s", tracks_folder, map_name, bench_track);
  if (length < 0 || static_cast<size_t>(length) >= name_size) {
    give_up("benchmark track name longer than 259 characters");
    return;
  }
  const str_shared name(full);
  if (track_manager* tracks = g_game ? g_game->tracks() : nullptr) tracks->precache_track(name, false);
  camera_manager* cameras = g_game ? g_game->cameras() : nullptr;
  ccamera_track* track =
      cameras ? cameras->play_track(name, true, 0.0f, gtl::weak_ptr<uobject>(), 0, -1.0f, 1, 0) : nullptr;
  if (!track) {
    log_printf("! benchmark: track '%s' cannot be played", full);
    give_up("no benchmark track");
    return;
  }
  track->on_end_cb(serializable_callback::both_tags(this, &camera_track_box::stop_benchmark));
  sample_stamp = now();
  bench_state.store(5);
}

void camera_track_box::stop_benchmark() {
  if (!bench_tracks.empty() && bench_tracks_num != bench_tracks.size()) {
    enter_wait();
    return;
  }
  if (sample_count() <= 9) {
    bench_state.store(6);
    on_benchamerk_stoped();
    console()->execute_deferred_text("quit");
    bench_state.store(0);
    return;
  }
  {
    std::lock_guard<threading::spin_lock> guard(samples_lock);
    delta_frames.release();
  }
  bench_state.store(6);
}

static callback_registration stop_benchmark_registration("camera_track_box:stop_benchmark",
                                                         &camera_track_box::stop_benchmark);

void advance(const char* params) {
  current_params = params ? params : "";
  const int32_t state_now = bench_state.load();
  if (state_now == 5 || state_now == 6) add_sample();
  if (state_now == 1) {
    apply_command_line(current_params);
  } else if (state_now == 8) {
    if (!(g_render && g_render->is_video_playing())) {
      console()->execute_deferred_text("quit");
      bench_state.store(0);
    }
  } else if (state_now == 7) {
    bench_state.store(8);
  }
  play_benchmark();
}

void prepare() { bench_state.store(1); }

void set_clock(tick_source ticks, uint64_t rate) {
  clock_ticks = ticks ? ticks : &platform_ticks;
  clock_rate = ticks ? rate : 0;
}

void set_gate_track(const char* name) { gate_track_name = str_shared(name); }

const str_shared& gate_track() {
  if (gate_track_name.size() == 0) gate_track_name = str_shared(default_gate);
  return gate_track_name;
}

int32_t state() { return bench_state.load(); }

u_vector32<float> samples() {
  std::lock_guard<threading::spin_lock> guard(samples_lock);
  return delta_frames;
}

int exit_status() { return failure_status; }

void reset() {
  bench_state.store(0);
  map_name[0] = bench_track[0] = bench_preset_name[0] = 0;
  bench_tracks.release();
  bench_options_list.release();
  bench_tracks_num = 0;
  is_output = 0;
  sample_stamp = wait_since = 0;
  failure_status = 0;
  {
    std::lock_guard<threading::spin_lock> guard(samples_lock);
    delta_frames.release();
  }
  g_bench_run.store(0);
  g_bench_runs_cnt.store(0);
}

}  // namespace benchmark

// Both entry points are trace points, so that the start-up order stays visible to its checks.
void cengine::prepare_oa_tests() {
  debug::trace("prepare_oa_tests");
  if (g_benchmark.load(std::memory_order_relaxed) == 0) return;
  benchmark::prepare();
  automated_run = 1;
}

void cengine::run_oa_tests() {
  debug::trace("run_oa_tests");
  benchmark::advance(u_core::params());
}
