// Trace points: named places in the engine's own code (a start-up step, a service going down) that a tracer may watch.
//
// A trace point costs one atomic load while no tracer is installed, which is always so in the game; tests install a
// tracer to see in which order start-up, the frame and shutdown reach the services. The tracer is swapped whole.
//
// Threads: trace points fire on any thread, so the tracer must itself be safe to call from any thread.
#pragma once

namespace debug {

// Receives the name of every trace point that fires ("engine_timing.initialize", "storage_icon.destroy", ...).
using tracer = void (*)(const char* point);

// Installs the tracer (null removes it).
void set_tracer(tracer t);

// Reports one trace point to the tracer, if there is one.
void trace(const char* point);

}  // namespace debug
