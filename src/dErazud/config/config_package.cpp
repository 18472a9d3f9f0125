// The configuration package and the languages: no language table is read yet, so there is no string table to load.
#include "dErazud/engine/engine.h"
#include "dErazud/standins/standins.h"

void cengine::stable_holder::initialize() { standins::called("stable_holder.initialize"); }
void cengine::stable_holder::destroy() { standins::called("stable_holder.destroy"); }
bool cengine::stable_holder::idle() const { return true; }
void cengine::stable_holder::load_new_stable(const language_rec&) { standins::called("stable_holder.load_new_stable"); }
void cengine::stable_holder::check_new_stable() { standins::called("stable_holder.check_new_stable"); }

void cengine::init_languages() { standins::called("init_languages"); }
void cengine::apply_system_language() { standins::called("apply_system_language"); }
void cengine::wait_for_stable() {}
