// The skeleton of a skeletal model, as the renderer and the scheduler's render committer reach it.
//
// A skeletal model answers `riduraz::model::control()` with its skeleton; after the committer has written an
// entity's render state it lets every skeleton of the entity's models commit its own render state. Called on the
// worker that runs the entity's commit chunk.
#pragma once

namespace uskeleton {

class model_value;

class skeleton {
 public:
  virtual ~skeleton() = default;
  // Publishes the skeleton's pose to its render state.
  virtual void commit_renderstate() = 0;
  // The model value the skeleton animates (it names the skeleton data); may be null.
  virtual const model_value* value() const { return nullptr; }
};

}  // namespace uskeleton
