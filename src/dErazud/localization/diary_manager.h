// The diary: the level records, sections and chapters the player has reached. The game object makes the one instance
// when it is constructed and deletes it when it is destroyed (main thread).
#pragma once

class diary_manager {
 public:
  // A new diary manager, owned by the caller.
  static diary_manager* create_instance();
  virtual ~diary_manager();  // releases the level records, sections and chapters

 protected:
  diary_manager() = default;
};
