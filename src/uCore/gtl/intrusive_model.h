// Reference counting of render models.
//
// Render models derive from `riduraz::intrusive_base_model` and are held by plain gtl::intrusive_ptr. They count like
// every shared object, but the one party that swaps a model's count to the dying mark does not delete it: it hands it
// to the renderer's `model_destroy` hook, which queues it and destroys it later on its own thread. Until the renderer
// installs its hook, a model handed over is deleted at once. The hook may be installed or read from any thread; it is
// called on whichever thread released the model's last reference.
#pragma once

#include "uCore/gtl/intrusive_ptr.h"

namespace riduraz {

class intrusive_base_model;

// Receives a model whose count has just been marked dying; it owns the model from then on.
using model_destroy_fn = void (*)(intrusive_base_model* model);

// Installs the hook (null restores the default) and returns the previous one.
model_destroy_fn set_model_destroy(model_destroy_fn hook);

class intrusive_base_model : public gtl::intrusive_base {
 public:
  virtual ~intrusive_base_model() = default;

  // Called by gtl::intrusive_default_functionality for the winner of the dying swap.
  static void intrusive_destroy(intrusive_base_model* model);
};

}  // namespace riduraz
