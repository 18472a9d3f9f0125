// The benchmark runner: an unattended performance run set up on the command line.
//
// In benchmark mode the runner loads the map named behind "-benchmark", waits until the map's own benchmark flight (the
// gate track) plays, then plays one or more benchmark camera tracks while it samples the duration of every frame,
// repeats the whole run "-bench_runs" times and quits. It has no thread and no objects beyond the file-scope state
// below: `cengine::run_oa_tests` advances it once per frame on the primary thread, and it acts on the rest of the
// system through console text ("map", "change_map", "disconnect", "quit" and the option variables), the game's camera
// and track managers and the level's input switch. The HUD reads the two run counters and shows the results.
//
// States: 0 idle or finished, 1 to parse the command line, 3 to start a run, 4 waiting for the gate track, 5 a
// benchmark track plays (samples taken), 6 the run ended, 7 the last run ended, 8 closing (waiting for any video). A
// gate track that does not play within "bench_time_limit" seconds ends the process with a failure status.
//
// Threads: everything runs on the primary thread except `camera_track_box::stop_benchmark`, which runs where the camera
// manager ends its tracks.
#pragma once

#include <atomic>
#include <cstdint>

#include "uCore/containers/u_vector.h"
#include "uCore/strings/str_shared.h"

namespace benchmark {

constexpr uint64_t max_list = 131072;
using name_list = u_vector_cap<str_shared, max_list>;

// Holds the text of a benchmark name: at most 259 characters.
constexpr size_t name_size = 260;

// What the command line asks of the benchmark (the result of parsing it).
struct command_line_rec {
  char map_name[name_size] = {};
  char bench_track[name_size] = {};  // the single track, or the track list joined by ", "
  name_list bench_tracks;            // "-bench_track_count": each name + "_benchmark";
                                     // empty for a single track
  name_list options;                 // the option texts of "-bench_options"
  bool has_options = false;
  uint8_t runs_cnt = 0;
  uint8_t is_output = 0;
  char preset_name[name_size] = {};
};

// Parses a parameter text (items separated by single blanks, values behind their switch). Names longer than 259
// characters are skipped with a log line; the run count is clamped to 0..255 (0 is kept; the runner makes it 2).
void parse_command_line(const char* params, command_line_rec& out);

enum bench_options_mode : int { bom_apply = 0 };

// Executes "r_enable_rapi_change 1" and "r_enable_res_change 1" at once, then sets every "name value kind" option (kind
// 0 integer, 1 float) on its registered console variable, then lets the renderer apply the settings. Options with fewer
// than three parts, an empty or unknown kind or an unknown name are skipped.
void bench_options_proc(name_list& options, bench_options_mode mode);

// The object the track-end callback is bound on (aligned: a callback keeps tags in its target's low address bits).
class alignas(8) camera_track_box {
 public:
  void start_ctrack();    // starts the next benchmark track
  void stop_benchmark();  // the end of a benchmark track
};

// One frame of the runner for the parameter text `params` (the engine passes the core's command line).
void advance(const char* params);
// Enters state 1 (benchmark mode prepared).
void prepare();

// The runner's view of the clock: the tick counter and its rate (the platform's, unless a test sets its own).
using tick_source = uint64_t (*)();
void set_clock(tick_source ticks, uint64_t ticks_per_second);

// The gate track: the full name of the benchmark level's own flight that must play before a benchmark track starts.
void set_gate_track(const char* name);
const str_shared& gate_track();

int32_t state();
// The frame samples of the current run, in seconds (a copy).
u_vector32<float> samples();
// 0, or the failure status when the runner gave up (the gate track never played, a track could not be played).
int exit_status();
// Back to the state at program start (tests).
void reset();

}  // namespace benchmark

// The run counters the HUD reads: the current run (from 1) and the number of runs.
extern std::atomic<uint8_t> g_bench_run;
extern std::atomic<uint8_t> g_bench_runs_cnt;
