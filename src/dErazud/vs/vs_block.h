// The visual scripting core, as the kernel reaches it: script blocks, the script (`vs::core`) that holds them, and the
// block references that saves store.
//
// A block knows its script through its `block_parent` part; a script knows the object that owns it, whose
// `uobject::vs_parent` names the entity the script belongs to. A saved reference to a block is written by
// `block::serialize` and resolved after a reload by `block::deserialize`. Blocks and scripts are made and destroyed
// with their level; saves and loads use them on the thread that runs the save or load.
#pragma once

#include "uCore/strings/str_shared.h"
#include "uCore/strings/sz_string.h"

class u_archive;
class uobject;

namespace vs {

class core {
 public:
  // The object the script belongs to (its `vs_parent` names the entity); may be null.
  uobject* owner = nullptr;
  // Renames the script after its entity.
  void name(const str_shared& name);
};

class block_parent {
 public:
  // The script that contains the block.
  core* get() const { return m_script; }
  void set(core* script) { m_script = script; }

 private:
  core* m_script = nullptr;
};

class block : public block_parent {
 public:
  virtual ~block() = default;

  // Writes a reference to the block (null allowed) that deserialize can resolve after a reload.
  static void serialize(u_archive& archive, const block* target);
  // Reads such a reference; `out` is null when the block does not exist.
  static void deserialize(u_archive& archive, block*& out, int flags);

  // Writes the text that names the block in logs: the name of its script's owner entity, or "vs: no_parent".
  void e_gen_log_link(sz_string<512ul>& text) const;
};

}  // namespace vs
