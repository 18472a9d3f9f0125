// Free sounds: the sound system's play parameters as the entities fill them, and the game data that rides with every
// sound an entity makes.
//
// A free sound is played once and left to the sound system, which keeps it until it ends. Its parameters come from
// `obj_play_params` (a sound that follows or stands at an entity), `free_play_params` (a sound at a position) or
// `obj_play_echo_params` (an echo). Its `usound_game_data` says who made it, where, how loud an event it is for AI
// hearing and how late hearing notices it.
//
// Game data records are made and dropped at the rate of sound events, on any thread: they live in 64-byte cells carved
// from 16 KiB blocks of 256 cells. Free cells sit on one list guarded by one spin word; blocks are never returned to
// the heap. The reference count is atomic; the last release hands the cell back to the list.
#pragma once

#include <cstdint>

#include "dErazud/object/uobject.h"
#include "uCore/core/math_types.h"
#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/strings/str_shared.h"
#include "uSound/interface/sound_manager.h"

// Parameters of a sound made by `owner` (may be empty): flags 0x4 and 0x20, 0x1 for a non-zero `flag`, 0x2 when the
// owner is the player, 0x200000 when the owner allows subtitles for the deaf (always without an owner); volume 1; the
// owner's voice.
usound::play_params obj_play_params(const gtl::weak_ptr<uobject>& owner, int flag, unsigned int value,
                                    float parameter);
// As above; a live owner other than the player also gets the position (flag 0x800) and becomes the source.
usound::play_params obj_play_params(const gtl::weak_ptr<uobject>& owner, const _vec3<float>& position, int flag,
                                    unsigned int value, float parameter);
// As above without a source: the position is set even without an owner, except for the player's own sounds.
usound::play_params free_play_params(const gtl::weak_ptr<uobject>& owner, const _vec3<float>& position, int flag,
                                     unsigned int value, float parameter);
// An echo at `position` in the spatial sector `sector`, voiced `name`: flags exactly 0x200126, parameter 0.
usound::play_params obj_play_echo_params(const _vec3<float>& position, unsigned short sector, const str_shared& name,
                                         unsigned int value);
// An echo at the owner's position, sector and voice (at the origin, sector 0xFFFF, without voice for a dead owner).
usound::play_params obj_play_echo_params(const gtl::weak_ptr<uobject>& owner, unsigned int value);

// The game data proper: who, where and the packed event word.
struct sound_game_data {
  // The packed word: bits 0-6 event type, 7-14 delay in 100 ms units, 15-29 pulse, 30 second position set, 31 the
  // engine's load generation when the record was made.
  static constexpr uint32_t type_mask = 0x7F;
  static constexpr unsigned delay_shift = 7;
  static constexpr uint32_t delay_units_max = 0xFF;  // 25,500 ms, the top of "sound_propagation_delay"
  static constexpr unsigned pulse_shift = 15;
  static constexpr uint32_t pulse_mask = 0x7FFF;
  static constexpr uint32_t second_set = 1u << 30;
  static constexpr unsigned generation_shift = 31;
  static constexpr uint32_t pulse_default = 5000;  // the pulse of an event that gives none (0xFFFFFFFF)
  static constexpr uint32_t none = 0xFFFFFFFFu;     // "not given" for the delay and the pulse

  gtl::weak_ptr<uobject> source;
  _vec3<float> position;
  _vec3<float> second;
  uint32_t packed = 0;

  // Fills the record. A delay of 0xFFFFFFFF takes "sound_propagation_delay"; delays are kept in whole 100 ms units
  // (rounded down) up to 255 units. The text is not used.
  void construct(const uobject* source, const _vec3<float>& position, const _vec3<float>* second,
                 unsigned int event_type, unsigned int pulse, unsigned int delay_ms, const char* text);
  unsigned int event_type() const { return packed & type_mask; }
  bool has_second() const { return (packed & second_set) != 0; }
  unsigned int generation() const { return packed >> generation_shift; }
};

class usound_game_data final : public usound::game_data {
 public:
  usound_game_data() = default;
  ~usound_game_data() override = default;
  usound_game_data(const usound_game_data&) = delete;
  usound_game_data& operator=(const usound_game_data&) = delete;

  // Runs the destructor (the source reference goes) and hands the cell back to the pool.
  void destroy_me() override;
  // 1 without a level; 0 when the level has no player; else 1 when the source is the level's player or hangs on it
  // through its parents.
  int ignore_occlusion() const override;
  unsigned int event_pulse() const override {
    return (data.packed >> sound_game_data::pulse_shift) & sound_game_data::pulse_mask;
  }
  // Milliseconds.
  unsigned int propagation_delay() const override {
    return ((data.packed >> sound_game_data::delay_shift) & sound_game_data::delay_units_max) * 100;
  }

  sound_game_data data;
};

using usound_game_data_ptr = usound::game_data_ref_t<usound_game_data>;

// A new record with one reference; null when no cell could be had. The text is not used.
usound_game_data_ptr create_game_data(const uobject* source, const _vec3<float>& position,
                                                      const _vec3<float>* second, unsigned int event_type,
                                                      const char* text, unsigned int delay_ms, unsigned int pulse);
usound_game_data_ptr create_game_data(const uobject* source, const _vector& position,
                                                      unsigned int event_type, const char* text, unsigned int delay_ms,
                                                      unsigned int pulse);
// At the source's position, or at the quiet-NaN position without a source.
usound_game_data_ptr create_game_data(const uobject* source, unsigned int event_type, const char* text,
                                                      unsigned int delay_ms, unsigned int pulse);

// The cell pool's totals: blocks carved and the cells free on the list (walks the list under its word).
struct sound_game_data_pool_totals {
  uint32_t blocks = 0;
  uint32_t free_cells = 0;
};
sound_game_data_pool_totals sound_game_data_pool_state();
