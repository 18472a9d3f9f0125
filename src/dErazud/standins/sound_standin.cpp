// Stand-in of the sound system: a manager that plays nothing.
#include "dErazud/archive/u_archive.h"
#include "dErazud/standins/standins.h"
#include "uSound/interface/sound_manager.h"

usound::sound_manager* g_sound = nullptr;

void usound::sound_manager::create(sound& handle, const str_shared&) { handle = sound(); }
// Nothing plays: the instance, when the handle has one, is finished at once.
void usound::sound_manager::play(sound& handle, const play_params& params) {
  standins::called("sound.play");
  if (!handle.emitter) return;
  handle.emitter->params = params;
  handle.emitter->stop();
}
void usound::sound_manager::remove_end_callback(const serializable_callback&) {}
void usound::sound_manager::reload_languages() { standins::called("sound.reload_languages"); }
// Every voice language counts as present.
bool usound::sound_manager::language_donwloaded(const str_shared&) const { return true; }
void usound::sound_manager::language(const str_shared&) { standins::called("sound.language"); }
void usound::sound_manager::apply_language() { standins::called("sound.apply_language"); }
str_shared usound::sound_manager::current_language() const { return str_shared(); }
void usound::sound_manager::logical_freq(float) { standins::called("sound.logical_freq"); }
void usound::sound_manager::mute(bool muted) { standins::called(muted ? "sound.mute(true)" : "sound.mute(false)"); }
void usound::sound_manager::on_level_start() { standins::called("sound.on_level_start"); }
void usound::sound_manager::on_map_end() { standins::called("sound.on_map_end"); }

namespace {

class standin_sound final : public usound::sound_manager {
 public:
  void _initialize(usound::configuration*) override { standins::called("sound._initialize"); }
  void load() override { standins::called("sound.load"); }
  void _destroy() override { standins::called("sound._destroy"); }
  void pause(bool paused) override { standins::called(paused ? "sound.pause(true)" : "sound.pause(false)"); }
};

}  // namespace

void usound_libinit() {
  static standin_sound sound;
  standins::called("usound_libinit");
  g_sound = &sound;
}

// The instance state kept in a save game: the end callback and its time.
void usound::play_feedback::serialize_callback(u_archive& archive) {
  lock.lock();
  const ::serializable_callback callback = end_callback;
  const int64_t at = end_time_us;
  lock.unlock();
  ::serializable_callback::serialize(archive, "end_callback", callback, 1);
  archive.w_s64(0, "end_time", at);
}

void usound::play_feedback::deserialize_callback(u_archive& archive) {
  ::serializable_callback callback;
  ::serializable_callback::deserialize(archive, "end_callback", callback);
  int64_t at = -1;
  archive.r_s64(0, "end_time", at);
  if (archive.error()) return;
  lock.lock();
  end_callback = callback;
  end_time_us = at < -1 ? -1 : at;
  lock.unlock();
}
