// An effect entity's spawn image and save-game state: the entity base's values, then the effect's (startup
// animation, sound, particles, interest record, labels), then the next value of the level; and the save-game state
// with the life time and the script sounds (running, queued and paused records, which name script blocks and sounds).
// The entity stops at the first damaged or missing value.
#include <cstdint>
#include <cstdio>

#include "dErazud/archive/u_archive.h"
#include "dErazud/object/uobject_effect.h"
#include "dErazud/object/uobject_t.h"
#include "dErazud/standins/vs_standin.h"
#include "dErazud/vs/vs_actions.h"
#include "archive_input.h"
#include "fuzz_support.h"
#include "uCore/vfs/storage.h"

using fuzz_support::bytes;

namespace {

class spawned_effect : public uobject_effect {};

gtl::intrusive_ptr<uobject_effect> make_effect() {
  return gtl::intrusive_ptr<uobject_effect>(new uobject_t<spawned_effect, 1, 0u>());
}

// A sound manager whose sounds are 2 s long and play until stopped, so that saved records restart live.
class playing_sounds final : public usound::sound_manager {
 public:
  void _initialize(usound::configuration*) override {}
  void load() override {}
  void _destroy() override {}
  void pause(bool) override {}
  void create(usound::sound& handle, const str_shared& name) override {
    handle = usound::sound();
    handle.id = 1;
    handle.emitter = gtl::intrusive_ptr<usound::play_feedback>(new usound::play_feedback());
    handle.emitter->total_us = 2000000;
    if (!def) {
      def = gtl::intrusive_ptr<usound::sound_def>(new usound::sound_def());
      def->name = name;
    }
    handle.definition = def;
  }
  void play(usound::sound& handle, const usound::play_params& params) override {
    if (!handle.emitter) return;
    handle.emitter->params = params;
    handle.emitter->state.store(usound::play_feedback::state_playing);
  }
  gtl::intrusive_ptr<usound::sound_def> def;
};

// The script blocks saved states name: two play-sound actions, registered once.
struct sound_blocks {
  sound_blocks() {
    g_sound = &manager;
    important.extended = true;
    important.extra.importance = 5;
    waiting.extended = true;
    waiting.extra.importance = 3;
    waiting.extra.queue_flags = 1;
    manager.create(important.sound, str_shared("ambient_talk"));
    manager.create(waiting.sound, str_shared("ambient_talk"));
    standins::vs_register_block(1, &important);
    standins::vs_register_block(2, &waiting);
  }
  playing_sounds manager;
  vs::iaction_play_sound important;
  vs::iaction_play_sound waiting;
};

sound_blocks& blocks() {
  static sound_blocks b;
  return b;
}

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  const uint8_t writer_flags[] = {0x10, 0x14};
  for (uint8_t flags : writer_flags)
    for (int kind = 0; kind < 2; ++kind) {
      gtl::intrusive_ptr<uobject_effect> e = make_effect();
      e->name(str_shared("torch_03"), 0);
      e->startup.motion = str_shared("burn");
      e->startup.words[0] = 524288u << 7;
      e->startup.words[1] = 12u | (1u << 18);
      e->default_volume = 1.5f;
      e->particles = str_shared("fire_small");
      e->add_label(str_shared("lit"));
      e->life_time = 4000;
      e->life_soft = 1;
      if (kind == 1) {
        sound_blocks& b = blocks();
        b.manager.create(b.important.sound, str_shared("ambient_talk"));
        e->vs_play_sound(&b.important, {}, {});
        e->vs_play_sound(&b.waiting, {}, {});
        if (!e->vs_sounds.empty()) e->vs_sounds[0].sound->emitter->elapsed = flags == 0x10 ? 0.5f : 0.f;
        if (flags == 0x14) e->vs_sound_control_pause(0, 1, 0);
      }
      const auto write = [&](const u_archive_ptr& w) {
        w->w_u8(0, "kind", static_cast<uint8_t>(kind));
        if (kind == 0)
          e->save_dynamic(w);
        else
          e->save_active(w);
      };
      fuzz_support::add_archive_seed(sink, kind == 0 ? "spawn" : "state", flags, write);
      e->unload_dynamic();
      e->queue.clear(true);
    }
}

// Input: a stream with its flags byte holding a kind byte (0 spawn image, else save-game state), the image and a u32.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::archive_input input(data, size);
  u_archive_ptr r = input.archive;
  if (!r) return 0;
  uint8_t kind = 0;
  r->r_u8(0, "kind", kind);
  blocks();
  gtl::intrusive_ptr<uobject_effect> e = make_effect();
  const bool read = kind == 0 ? e->load_dynamic(r, 53) : e->load_active(r, 53);
  if (read) fuzz_support::read_next(*r);
  e->unload_dynamic();
  return 0;
}
