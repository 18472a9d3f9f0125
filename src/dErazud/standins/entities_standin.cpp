// Stand-in of level loading and of the registry's frame work: no level is ever loaded, nothing is spawned or
// collected. The loader's step log is real enough to mark start-up in the log.
#include <cstdio>

#include "dErazud/engine/engine.h"
#include "dErazud/entities/entities.h"
#include "dErazud/object/uobject.h"
#include "dErazud/standins/standins.h"
#include "uCore/core/u_core.h"
#include "uCore/core/u_platform.h"
#include "uCore/log/log.h"

void entities_server::update_output() { standins::called("entities_server.update_output"); }
void entities_server::e_garbage_collect(int) { standins::called("entities_server.e_garbage_collect"); }

namespace {

// Steps recorded before the log exists; written out, in order, with the first step after it. Main thread only.
constexpr unsigned early_steps_max = 8;
const char* g_early_steps[early_steps_max];
unsigned g_early_count = 0;

void log_step(const char* step, uint64_t since_first) {
  char line[160];
  const uint64_t per_ms = platform.ticks_per_ms ? platform.ticks_per_ms : 1000000;
  std::snprintf(line, sizeof(line), "startup: %s +%llu ms", step,
                static_cast<unsigned long long>(since_first / per_ms));
  add_one(line);
}

}  // namespace

void cengine::loader_log(const char* step) {
  const uint64_t now = u_platform::tick_count();
  if (!startup_step) startup_ticks = now;
  startup_step = step;
  standins::called(step);
  if (!u_core::_initialized()) {
    if (g_early_count < early_steps_max) g_early_steps[g_early_count++] = step;
    return;
  }
  for (unsigned i = 0; i < g_early_count; ++i) log_step(g_early_steps[i], 0);
  g_early_count = 0;
  log_step(step, now - startup_ticks);
}

void cengine::loader_secondary() { standins::called("loader_secondary"); }
void cengine::loader_secondary_QL() {
  standins::called("loader_secondary_QL");
  load_generation.fetch_xor(1, std::memory_order_relaxed);
}

namespace {
// Set by tests before commands run and read on the thread running console text; never changed while a load runs.
standins::loader_answers g_loader_answers;
}  // namespace

void standins::set_loader_answers(const loader_answers& answers) { g_loader_answers = answers; }

int16_t igame_level::level_revision = -1;
uint32_t igame_level::startgame_trigger_frame = 0;

namespace {
threading::mutex g_particles_calls_lock{"standin_particles_calls"};  // guards g_particles_calls
std::vector<standins::particles_call> g_particles_calls;
}  // namespace

void igame_level::play_particles(const matrix_43T& xform, const _vec3<float>& velocity, const str_shared& effect,
                                 const gtl::weak_ptr<uobject>& attach_to, const str_shared& bone, unsigned int colour,
                                 bool flag, bool owner_alive, gtl::weak_ptr<uobject>& result) {
  standins::called("level.play_particles");
  result = nullptr;
  g_particles_calls_lock.lock();
  g_particles_calls.push_back({xform, velocity, effect, !attach_to.expired(), bone, colour, flag, owner_alive});
  g_particles_calls_lock.unlock();
}

std::vector<standins::particles_call> standins::take_particles_calls() {
  g_particles_calls_lock.lock();
  std::vector<particles_call> calls;
  calls.swap(g_particles_calls);
  g_particles_calls_lock.unlock();
  return calls;
}

int cengine::loader_execute(const char* level, int from_quick_or_auto_save, int from_save, short revision) {
  char call[320];
  std::snprintf(call, sizeof(call), "loader_execute %s %d %d %d", level ? level : "", from_quick_or_auto_save,
                from_save, revision);
  standins::called(call);
  return g_loader_answers.load_result;
}

void cengine::loader_execute_QL(const char* level, const char* save, void*, int) {
  char call[320];
  std::snprintf(call, sizeof(call), "loader_execute_QL %s %s", level ? level : "", save ? save : "");
  standins::called(call);
}

bool cengine::level_exists(const char* level, short revision, int& out) const {
  out = 0;
  return g_loader_answers.level_exists && level && g_loader_answers.level_exists(level, revision);
}

// No load runs, so there is no progress to show.
uint32_t cengine::loader_progress::progress_display() { return 0; }
