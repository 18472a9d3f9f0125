#include "uCore/gtl/intrusive_model.h"

#include <atomic>

namespace riduraz {

namespace {

void delete_model(intrusive_base_model* model) { gtl::intrusive_base::_release(model); }

std::atomic<model_destroy_fn> g_model_destroy{&delete_model};  // the installed hook, never null

}  // namespace

model_destroy_fn set_model_destroy(model_destroy_fn hook) {
  return g_model_destroy.exchange(hook ? hook : &delete_model, std::memory_order_acq_rel);
}

void intrusive_base_model::intrusive_destroy(intrusive_base_model* model) {
  g_model_destroy.load(std::memory_order_acquire)(model);
}

}  // namespace riduraz
