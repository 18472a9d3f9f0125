#include "uCore/debug/trace.h"

#include <atomic>

namespace debug {

namespace {
std::atomic<tracer> g_tracer{nullptr};  // the installed tracer; swapped whole, read at every trace point
}  // namespace

void set_tracer(tracer t) { g_tracer.store(t, std::memory_order_release); }

void trace(const char* point) {
  if (const tracer t = g_tracer.load(std::memory_order_acquire)) t(point);
}

}  // namespace debug
