#include "dErazud/standins/standins.h"

#include <atomic>

namespace standins {

namespace {
std::atomic<call_observer> g_observer{nullptr};  // the installed observer; swapped whole, read by every stand-in
}  // namespace

void set_observer(call_observer observer) { g_observer.store(observer, std::memory_order_release); }

void called(const char* call) {
  if (const call_observer observer = g_observer.load(std::memory_order_acquire)) observer(call);
}

}  // namespace standins
