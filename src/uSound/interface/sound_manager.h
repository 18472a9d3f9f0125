// The sound system, as the engine reaches it: the sound manager `g_sound`, made by `usound_libinit`.
//
// Start-up initialises and loads it, shutdown destroys it, both on the main thread. `pause` follows the engine's pause
// stack and may be called from the primary or the secondary thread (never both at once: the frame hands over between
// them).
//
// Playing: `create` fills a handle with a new playing instance (`play_feedback`), `play` starts it with a
// `play_params` record. The instance is reference counted; the sound system and whoever keeps the handle (script blocks,
// effect entities) share it. Every sound an entity makes carries a `game_data` record (who made it, where, how loud an
// event it is) that AI hearing and the mixer read; the game supplies the concrete record.
#pragma once

#include <atomic>
#include <cstdint>

#include "dErazud/callbacks/serializable_callback.h"
#include "uCore/core/math_types.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/strings/str_shared.h"
#include "uCore/threading/threading.h"

class uobject;
class u_archive;

namespace usound {

// What a sound is made from; its name is the sound's name.
class sound_def : public gtl::intrusive_base {
 public:
  virtual ~sound_def() = default;
  str_shared name;
};

// How a sound is played. The defaults are the values the game's play parameters start from; the sound system gives
// meaning to the words and bytes the game only initialises.
struct play_params {
  // Bits of `flags`.
  static constexpr uint32_t f_looped = 0x1;             // also the game's caller flag
  static constexpr uint32_t f_player = 0x2;             // the listener is the player (the player made the sound)
  static constexpr uint32_t f_always = 0x4;             // set on every sound the game plays
  static constexpr uint32_t f_music = 0x10;
  static constexpr uint32_t f_slow_motion = 0x20;       // the sound follows the game's slow motion
  static constexpr uint32_t f_echo = 0x100;
  static constexpr uint32_t f_position = 0x800;         // `position` is valid
  static constexpr uint32_t f_gamepad = 0x1000;         // play on the gamepad's speaker
  static constexpr uint32_t f_deaf_subtitles = 0x200000;  // subtitles for the deaf are allowed

  uint32_t flags = 0;
  float volume = 1.f;
  uint32_t user_value = 0;
  float parameter = 0.f;
  uint32_t time_us = 0;                 // start offset into the sound, microseconds
  uint32_t delay = 0xFFFFFFFFu;         // start delay (0xFFFFFFFF: none)
  uint32_t start_interval = 0;
  str_shared voice;                     // voice name of the speaker
  _vec3<float> position{0.f, 0.f, 0.f};  // with f_position or for echoes
  uobject* source = nullptr;            // the entity the sound follows, null for a fixed or free sound
  uint64_t text = 0;                    // text handle (subtitles), 0 none
  uint16_t sector = 0;                  // echoes: the spatial sector the echo comes from
  uint8_t filter[2] = {0xFF, 0xFF};     // 0xFF: no filter
  uint8_t bus = 0xFF;                   // mixer bus, 0xFF the default bus
  uint8_t option = 0;
  uint64_t weapon_tags = 0;             // weapon-tag list, 0 none
  uint8_t subsequent = 1;
};

// What rides with a sound for AI hearing and the mixer; the game derives the concrete record. Reference counted: the
// last reference calls `destroy_me`, which hands the record back to whatever made it.
class game_data : public gtl::intrusive_base {
 public:
  static void intrusive_destroy(game_data* data) { data->destroy_me(); }
  virtual void destroy_me() = 0;
  // 1 when the sound is not occluded for the listener (the player's own sounds).
  virtual int ignore_occlusion() const = 0;
  // How loud an event the sound is for hearing.
  virtual uint32_t event_pulse() const = 0;
  // How long after the sound hearing notices it, milliseconds.
  virtual uint32_t propagation_delay() const = 0;

 protected:
  virtual ~game_data() = default;
};

// The counting of game-data references: atomic, except that the only reference of a record nobody references weakly
// is dropped with plain stores, as the sole owner of a std::shared_ptr drops its object: no other thread can reach the
// record then. This keeps locked instructions off the path of the records made and dropped at the rate of sound
// events, most of which have one owner all their life.
struct game_data_inc_dec {
  static void inc(gtl::intrusive_base* b) { gtl::thread_safe_inc_dec::inc(b); }
  static int32_t dec(gtl::intrusive_base* b) {
    if (b->ref_count_acquire() == 1 && !b->has_shared_part()) return gtl::thread_unsafe_inc_dec::dec(b);
    return gtl::thread_safe_inc_dec::dec(b);
  }
  // At 0 without weak references nobody may raise the count again, so the dying mark needs no compare-and-swap.
  template <class functionality, class T>
  static int dec_cold(T* object) {
    if (!object->has_shared_part()) return gtl::thread_unsafe_inc_dec::dec_cold<functionality>(object);
    return gtl::thread_safe_inc_dec::dec_cold<functionality>(object);
  }
};
template <class T>
using game_data_ref_t =
    gtl::intrusive_ptr<T, gtl::intrusive_base, gtl::intrusive_default_functionality, game_data_inc_dec>;
using game_data_ptr = game_data_ref_t<game_data>;

// A playing instance of a sound. `state` and the counters are written by the sound system's thread and read
// anywhere; `lock` guards the game-data reference and the end callback.
class play_feedback final : public gtl::intrusive_base {
 public:
  static constexpr uint8_t state_playing = 1;
  static constexpr uint8_t state_stopped = 3;  // prepared and not yet playing, or finished

  std::atomic<uint8_t> state{state_stopped};
  threading::spin_lock lock;  // guards `game_data_ref`, `end_callback` and `end_time_us`
  game_data_ptr game_data_ref;
  serializable_callback end_callback;  // delivered once when the sound reaches `end_time_us` or ends
  int64_t end_time_us = -1;            // microseconds into the sound, -1 at its natural end
  uint64_t total_us = 0;               // the sound's length
  float elapsed = 0.f;                 // seconds played
  float current_volume = 1.f;
  play_params params;                  // as the sound was started

  // Replaces the game data (the previous record is released after the word is let go).
  void set_game_data(game_data_ptr data) {
    lock.lock();
    game_data_ref.swap(data);
    lock.unlock();
  }
  game_data_ptr get_game_data() {
    lock.lock();
    game_data_ptr data = game_data_ref;
    lock.unlock();
    return data;
  }
  // Sets the volume, reached over `fade` seconds (the null mixer applies it at once).
  void volume(float value, float fade) {
    (void)fade;
    current_volume = value;
  }
  void stop() { state.store(state_stopped, std::memory_order_release); }
  // Stops after fading out over `fade` seconds (the null mixer stops at once and keeps the fade asked for).
  void stop_deferred(float fade) {
    deferred_fade = fade;
    stop();
  }
  bool finished() const { return state.load(std::memory_order_acquire) == state_stopped; }
  // The sound's length in seconds.
  float time_total() const { return float(total_us) * 1e-6f; }
  // The end of the played range, microseconds into the sound.
  uint64_t end_us() const { return total_us; }
  // Seconds played.
  float elapsed_time() const { return elapsed; }
  // The instance's own state in a save game (its end callback and end-callback time): written by
  // `serialize_callback`, read back by `deserialize_callback` (which always consumes it).
  void serialize_callback(u_archive& archive);
  void deserialize_callback(u_archive& archive);

  float deferred_fade = -1.f;  // the fade of the last `stop_deferred`, -1 none
};

// A handle of a sound: its id, its definition and the playing instance made for it (empty when all are absent).
struct sound {
  uint32_t id = 0;
  gtl::weak_ptr<sound_def> definition;
  gtl::intrusive_ptr<play_feedback> emitter;

  // Stops the instance and drops the references.
  void destroy() {
    if (emitter) emitter->stop();
    emitter = nullptr;
    definition = nullptr;
    id = 0;
  }
};

// The manager's start-up settings (copied by `_initialize`).
struct configuration {
  uint32_t limits[3];
  float threshold;
};

class sound_manager {
 public:
  virtual ~sound_manager() = default;
  virtual void _initialize(configuration* config) = 0;
  virtual void load() = 0;
  virtual void _destroy() = 0;
  virtual void pause(bool paused) = 0;
  // Voice languages (main or primary thread): the language table was read again; whether a voice language's sounds
  // are present; selects the voice language.
  virtual void reload_languages();
  virtual bool language_donwloaded(const str_shared& language) const;
  virtual void language(const str_shared& language);
  // Applies the voice language again (after the set of downloaded languages changed); the current voice language.
  virtual void apply_language();
  virtual str_shared current_language() const;
  // Fills `handle` with the sound of that name (lower-cased): its id, its definition and a new emitter, whose state
  // is stopped when the sound was prepared. Any thread.
  virtual void create(sound& handle, const str_shared& name);
  // Starts the handle's instance with the parameters (a copy is kept in the instance). Nothing for an empty handle.
  virtual void play(sound& handle, const play_params& params);
  // Withdraws an end callback that was posted to the game and not yet delivered.
  virtual void remove_end_callback(const serializable_callback& callback);
  // The game's speed (1.0 normal, below 1 slow motion) that sounds play at; set by frame timing on the game's threads.
  virtual void logical_freq(float factor);
  // Mutes (true) or unmutes every sound: the application lost or gained focus. Primary thread.
  virtual void mute(bool muted);
  // A level starts; the map is left.
  virtual void on_level_start();
  virtual void on_map_end();
  // Finishes the sound frame, filling the event and callback lists when given (up to `count` entries).
  virtual void update_end_sync(void* events, void* callbacks, int count) { (void)events, (void)callbacks, (void)count; }
};

}  // namespace usound

// Makes the sound manager and stores it in g_sound.
void usound_libinit();

extern usound::sound_manager* g_sound;
