// The engine object and the frame loop.
//
// `engine`, the one `cengine`, holds the frame loop, the engine state that selects what the secondary thread does, the
// pause stack, the language table and the current waiter. Its parts (the worker pool and the primary pool, the main
// window, frame timing, the entity scheduler, the camera, the material factory and the system UI) are objects of
// their own, made and destroyed with it (`cengine::parts`, engine_parts.h) and reached through its references: code
// that uses `engine.timing` includes this header and "dErazud/timing/engine_timing.h", nothing else of the engine's.
// Start-up (`derazud_initialize`) and shutdown (`derazud_destroy`) bring every library and manager up and down
// around it in a fixed order.
//
// The frame is split between two threads that run in strict lock step. The primary thread (the process's main
// thread, "A0 :: dErazud :: Primary") runs the serial part (`run_serial`), wakes the secondary, renders, and waits for
// the secondary; the secondary thread ("A1 :: dErazud :: Secondary") runs the level loader, the quick loader or the
// game frame (`run_secondary`) by the engine state. The secondary's frame k starts only after the primary's serial
// part k, and serial part k + 1 only after the secondary signalled that frame k is done. Nobody waits idle: every wait
// for the other frame thread or for the worker pool runs pool tasks or yields between attempts.
//
// Threads: start-up, shutdown, `run*` but `run_secondary`, activation and the window data run on the primary thread.
// The engine state, the run-state request, the load kind and the flags that both frame threads touch are atomics; the
// other members are handed between the two frame threads by the two semaphores and need no lock. The pause stack may
// be pushed and popped from either frame thread and has its own spin lock.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "dErazud/config/config_package.h"
#include "uCore/containers/u_vector.h"
#include "uCore/strings/str_shared.h"
#include "uCore/threading/threading.h"

class iwaiter;
namespace localization {
class stable;
}

// The engine's parts, each declared in its own header.
class centityscheduler;
class cwindow;
class engine_camera;
class engine_material_factory;
class engine_timing;
class popup_message;
class storage_icon;
class system_message;
namespace threading {
template <unsigned normal_log2, int tag_a, int tag_b>
class taskpool_template;
using engine_taskpool = taskpool_template<15, 0, -1>;  // as in dErazud/taskpool/taskpool.h
}  // namespace threading

// Values of `cengine::engine_state` (compared for equality, never as bits).
enum engine_state_e : uint32_t {
  es_loading = 1,        // the level loader runs on the secondary
  es_loaded_wait = 2,    // loaded, waiting for the player
  es_quick_loading = 4,  // the quick loader runs on the secondary
  es_running = 8,
  es_startup = 16,
  es_load_ended = 32,  // a load ended without entering play
};

class cengine {
 public:
  using factory_create_fn = void* (*)(uint32_t class_id, const int* args);
  using factory_destroy_fn = void (*)(void* object);

  // The localisation-table holder: loads the string table of a language on the streaming server and swaps it in on
  // the primary thread. The current table belongs to the primary thread (and to start-up); the pending one is handed
  // over from the streaming thread through an atomic slot.
  class stable_holder {
   public:
    // Bits of `font_flags`.
    static constexpr uint8_t font_jp = 0x01;
    static constexpr uint8_t font_ko = 0x02;
    static constexpr uint8_t font_cjk = 0x04;
    static constexpr uint8_t font_no_signs = 0x08;

    // Registers the console command "lang_text".
    void initialize();
    // Deletes the current table and the pending one.
    void destroy();
    // True while no string table is being loaded.
    bool idle() const { return loading.load(std::memory_order_acquire) == 0; }
    // Starts loading the string table of the language (a streaming item at normal priority).
    void load_new_stable(const str_shared& lang);
    // Primary thread, every frame: swaps in a table that finished loading, unless a video plays.
    void check_new_stable();
    // Waits for the table being loaded and swaps it in without retranslating.
    void wait_for_new_stable();
    // Stores a loaded table as the pending one (streaming thread), deleting one that arrived before.
    void set_pending(localization::stable* table);

    localization::stable* current() const { return current_; }
    // The font-correction flags of the current table, readable on any thread.
    uint8_t font_flags() const { return font_flags_.load(std::memory_order_relaxed); }

    std::atomic<uint8_t> loading{0};           // a table is being loaded
    std::atomic<uint8_t> reload_requested{0};  // load the requested language's table again

   private:
    // Makes the pending table current (the old one is deleted); false when none is pending.
    bool take_pending();

    localization::stable* current_ = nullptr;                  // primary thread (start-up: main thread)
    std::atomic<localization::stable*> pending_{nullptr};      // streaming thread -> primary thread
    std::atomic<uint8_t> font_flags_{0};                       // copy of the current table's flags
  };

  // Pipeline compilation progress, written by the render back end's thread.
  struct shader_compilation_progress {
    std::atomic<uint32_t> done{0};
    std::atomic<uint32_t> total{0};
    std::atomic<bool> active{false};
    bool message_shown = false;  // primary thread only

    // done * 100 / total, truncated to a whole percentage.
    uint32_t progress() const;
    // Shows the progress message while compiling and hides it when done (primary thread, once per serial part).
    void update();
  };

  static constexpr const char primary_thread_name[] = "A0 :: dErazud :: Primary";
  static constexpr const char secondary_thread_name[] = "A1 :: dErazud :: Secondary";

  // The engine's parts: the objects that the references below name (engine_parts.h).
  struct parts;

  explicit cengine(parts& p);
  ~cengine();
  cengine(const cengine&) = delete;
  cengine& operator=(const cengine&) = delete;

  // ---- start-up and shutdown ----
  void create();      // streaming server, libraries, factory hooks
  void initialize();  // language table; frames run from now on
  void destroy();     // system UI, telemetry, factory hooks, streaming server; frames stop

  // ---- the frame ----
  // Runs frames until the application must quit.
  void run();
  // Names the primary thread, spawns the secondary and starts the game.
  void run_prepare();
  // Ends the game, stops the workers and then the secondary.
  void run_unprepare();
  // One frame on the primary thread.
  void run_primary();
  void run_serial();
  // The game frame on the secondary thread.
  void run_secondary();
  // Runs worker-pool tasks on the calling thread until its rings are empty.
  void execute_all_mtrpc();
  // Whether input is updated in the serial part (anywhere but in play).
  bool serial_input() const;
  // The secondary thread's loop: one frame per wake, until told to quit.
  void secondary_loop();

  // ---- the current waiter ----
  // Makes `w` the current waiter: the old one is cleared and stopped, then `w` (null: none) is started and stored.
  // `reason` names the caller and is not used. The frame threads only, in lock step.
  void waiter(iwaiter* w, const char* reason);
  // The video waiter becomes the current waiter (dErazud/video/video_waiter.h).
  void wait_video();

  // ---- pause stack ----
  void pause(bool paused);
  void push_pause(const str_shared& reason);
  void pop_pause(const str_shared& reason, int);
  uint32_t pause_depth() const;

  // ---- queries ----
  bool is_very_first_start();
  str_shared final_save_name() const;
  float hud_scale() const;
  float hud_scale_custom(float f) const;
  void warmup_rendering(unsigned frames);
  // The ray-tracing activity icon; there is none.
  void draw_rtx_icon(bool, bool);
  void update_window_data_cache();
  bool use_minimum_input_latency() const { return false; }

  // ---- level loading (the entity registry's side) ----
  struct loader_progress {
    // The load progress as the storage icon shows it (six decimal digits).
    static uint32_t progress_display();
  };
  // Records a start-up or loading step.
  void loader_log(const char* step);
  void loader_secondary();
  void loader_secondary_QL();
  // Starts loading the level on the secondary thread and renders the loading screen until the load ends; nonzero
  // when the load went ahead. `revision` is the save's level revision (-1 none, -2 a player-only save).
  int loader_execute(const char* level, int from_quick_or_auto_save, int from_save, short revision);
  // Quick-loads the save into the running level; returns once the quick load has finished.
  void loader_execute_QL(const char* level, const char* save, void*, int);
  // Whether the level's "level.bin" exists in the content at that revision; `out` is not used here.
  bool level_exists(const char* level, short revision, int& out) const;

  // ---- configuration package and languages (config_package.cpp) ----
  // A chunk of "content\config.bin" by content path (any letter case); null when absent.
  vfs::ireader_ptr load_config(const char* name) const;
  // The same on the edition package.
  vfs::ireader_ptr load_config_sku(const char* name) const;
  // Opens the revision tables of a content revision (-1: the base revision); false when they do not open. The
  // revision is recorded when both opened (config_package::no_revision otherwise).
  bool load_config_rev(short revision) const;
  int16_t config_revision() const;
  // A chunk of the vs (true) or as table by the name as given; the configuration package when that table is closed.
  vfs::ireader_ptr read_config_rev(const char* name, bool vs) const;
  // Releases every open package (engine shutdown).
  void close_config() const;

  void init_languages();
  // The session service's voice and text languages.
  void apply_system_language();
  void apply_system_language(const str_shared& voice, const str_shared& text);
  // A text language of the table becomes the requested language (with `reload` its table is loaded again).
  void lang_text(const str_shared& lang, const char*, bool reload);
  bool is_lang_supported(const str_shared& lang) const;
  // The locale of the first voice language of that name; the empty text when there is none.
  str_shared find_sound_locale(const str_shared& lang) const;
  // Loads the requested language's string table and waits for it (the renderer, while it starts).
  static void wait_for_stable();
  // Serial part: starts loading the requested language's table when the holder is idle and it is not current.
  void update_language();
  str_shared current_lang() const;
  str_shared requested_lang() const;

  bool jp_font_corrections() const;
  bool ko_font_corrections() const;
  bool cjk_font_corrections() const;
  bool localizable_signs_allowed() const;
  bool phone_screen_size_corrections() const { return false; }

  // ---- benchmark runner ----
  void prepare_oa_tests();
  void run_oa_tests();
  // Set in benchmark mode: the map loader starts a loaded level at once instead of waiting for the player.
  uint8_t automated_run = 0;

  // ---- members ----
  factory_create_fn factory_create = nullptr;
  factory_destroy_fn factory_destroy = nullptr;

  // The language table (sorted by id) and its text languages in table order; written by init_languages at start-up
  // before other threads run, read-only afterwards.
  u_vector<language_type_rec> languages;
  u_vector<str_shared> text_languages;
  str_shared sku_name;                      // the build's edition name; written with the table
  mutable threading::spin_lock language_lock;  // guards current_language and requested_language
  str_shared current_language;              // whose string table is loaded or loading
  str_shared requested_language;
  stable_holder stable;

  std::atomic<uint8_t> multiplayer{0};  // a network game runs; set by the network core
  // The multiplayer mode: 0 in a single-player game; set by the network core.
  std::atomic<uint8_t> multiplayer_mode{0};
  // The kind of save being written, set by the game before entities save (the thread writing the save): 0 a full
  // save, 1 a checkpoint save, 2 a quick save. Script references decide from it how much script state they keep.
  uint8_t save_mode = 0;
  uint32_t render_width_cache = 1200;
  uint32_t render_height_cache = 800;
  float view_aspect_cache = 1.5f;

  std::atomic<uint32_t> frame_number{0};  // incremented once per serial part; read anywhere
  uint32_t warmup_frames_total = 0;
  std::atomic<uint32_t> warmup_frames_left{0};  // counted down by the renderer and its back end
  std::atomic<uint8_t> initialized{0};          // frames run only while set
  std::atomic<uint8_t> secondary_idle{1};       // the secondary's frame and the pool have finished
  std::atomic<uint8_t> run_state_request{0};    // set by the map loader when a load finished
  std::atomic<uint32_t> key_wait{0};            // the loader waits for a key press after loading
  std::atomic<uint8_t> key_pressed{0};
  std::atomic<uint32_t> engine_state{es_running};  // engine_state_e
  std::atomic<uint8_t> load_kind{0};               // the kind of the game load in progress
  // Flipped (0/1) by every quick load; sound game data keeps it so that hearing drops events made before the load.
  std::atomic<uint8_t> load_generation{0};
  // 1 while the game frame runs its frame-side callback queues (secondary thread); read anywhere.
  std::atomic<uint8_t> callback_commit{0};

  // ---- the parts (include the part's header to use one) ----
  cwindow& window;
  centityscheduler& scheduler;
  engine_timing& timing;
  engine_camera& camera;
  engine_material_factory& material_factory;
  system_message& sys_message;
  popup_message& popup;
  storage_icon& storage;
  threading::engine_taskpool& worker_pool;   // served by the "A3 :: worker" threads and every waiting thread
  threading::engine_taskpool& primary_pool;  // drained by the primary thread once per serial part
  uint32_t workers_started = 0;

  threading::semaphore secondary_wake;     // primary -> secondary: a frame may start
  threading::semaphore secondary_done;     // secondary -> primary: the frame is done
  std::atomic<uint8_t> secondary_quit{0};  // set by run_unprepare, cleared by the secondary as it ends

  shader_compilation_progress shader_progress;
  float hud_scale_factor = 1.0f;  // written by the HUD manager
  iwaiter* current_waiter = nullptr;

  // Start-up markers: the time of the first one and the name of the latest.
  uint64_t startup_ticks = 0;
  const char* startup_step = nullptr;
  uint32_t read_time = 0;  // the file system's read-time counter when start-up began

  // "-quit_after_frames N": "quit" is queued when the frame number reaches N (0: never).
  uint32_t quit_after_frames = 0;

 private:
  // The secondary's side of one frame: the state change it was asked for, then the loader or the game frame.
  void secondary_frame();

  bool secondary_running_ = false;  // primary thread only: the secondary thread was spawned and not yet stopped
  mutable threading::spin_lock pause_lock_;  // guards pause_stack_
  u_vector<str_shared> pause_stack_;

  int8_t very_first_start_ = -1;  // -1 not yet computed

  mutable threading::mutex config_lock_{"config_packages"};  // guards the four packages and config_revision_
  mutable vfs::ireader_ptr config_package_;
  mutable vfs::ireader_ptr sku_package_;
  mutable vfs::ireader_ptr vs_refs_;
  mutable vfs::ireader_ptr as_refs_;
  mutable int16_t config_revision_ = config_package::no_revision;
  mutable bool config_missing_logged_ = false;  // the missing configuration package was reported
};

extern cengine engine;

// ---- process-wide ----
extern std::atomic<uint8_t> g_application_must_quit;  // ends the frame loop after the frame in progress
extern std::atomic<uint32_t> g_benchmark;             // the process runs in benchmark mode
extern uint64_t global_init_timer;                    // tick count when start-up began
extern pthread_t tid_primary;
extern std::atomic<pthread_t> tid_secondary;
extern std::atomic<uint32_t> serial_spatial_commit_inprogress;  // spatial commits queued and not yet finished
// Statistics and common switches (mask variables of the console point at them; read with relaxed atomic access).
extern int g_statsflags;
extern int g_commonflags;

// Returns once the worker pool has been found idle (nothing queued, nothing running) twice in a row, helping it
// meanwhile.
void wait_mtrpc_completion();

// The secondary thread's entry.
void thread_secondary(void* engine_object);

// Host activation (called by the host shell); both do nothing while no game object exists.
void on_app_activate();
void on_app_deactivate();

// ---- start-up and shutdown ----
// Starts the engine, runs frames until the application must quit and takes the engine down. Returns the process's
// exit status: 0, 1 when start-up could not open the main window, or the benchmark runner's failure status.
int derazud_run();
// False when start-up stopped early (the main window could not be opened); derazud_destroy still takes down what
// came up.
bool derazud_initialize();
bool entrypoint_initialize();
// Queues the console text that the command line's "-map " and "-server " switches carry, or the menu level.
void process_command_line(const char* params);
void derazud_destroy();
// Queues "quit": start-up hands it to the input manager for the system's quit key combination, and the host shell
// calls it when the window is asked to close.
void windows_quit();
// Forwards the input manager's mouse re-acquisition to the game's HUD; start-up hands it to the input manager.
void on_mouse_reacquire();

// Whether a parameter string asks for benchmark mode.
bool benchmark_requested(const char* params);
// The frame count after which "-quit_after_frames N" in a parameter string queues "quit"; 0 when absent or not a
// positive number.
uint32_t quit_after_frames_requested(const char* params);
