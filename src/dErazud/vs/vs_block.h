// The visual scripting core, as the kernel reaches it: script blocks, the script (`vs::core`) that holds them, and the
// block references that saves store.
//
// A block knows its script through its `block_parent` part; a script knows the object that owns it, whose
// `uobject::vs_parent` names the entity the script belongs to. A saved reference to a block is written by
// `block::serialize` and resolved after a reload by `block::deserialize`. Blocks and scripts are made and destroyed
// with their level; saves and loads use them on the thread that runs the save or load.
//
// A script is either an entity's own graph, saved whole in the entity's spawn data (`save`, `load`), or an instance of
// a shared script file (`load_ref`), of which the entity saves only the blocks it exposes (`save_block`,
// `create_block`, `load_block`) or, when the save allows it, the whole dynamic state. Save games carry the running
// state (`save_active`, `load_active`); after a load the graph is linked again (`force_relink`). The visual
// scripting system decides what a script is made of: the operations are virtual, and `core::create` makes the kind
// of script the system uses.
#pragma once

#include <cstdint>

#include "uCore/containers/u_vector.h"
#include "uCore/gtl/fast_delegate.h"
#include "uCore/strings/str_shared.h"
#include "uCore/strings/sz_string.h"

class u_archive;
class uobject;

namespace vs {

class block;
class iaction_play_sound;

// A block with its index in its script: the exposed blocks that a shared-script reference stores.
struct block_id_pair {
  block* target = nullptr;
  uint16_t index = 0xFFFF;
};
using block_id_pair_vec = u_vector<block_id_pair>;

class core {
 public:
  // A free entry of the exposed-block table.
  static constexpr uint16_t no_block = 0xFFFF;

  // Makes a script with the heap (deleted with `delete`), unbound and without blocks.
  static core* create();

  core() = default;
  core(const core&) = delete;
  core& operator=(const core&) = delete;
  virtual ~core() = default;

  // The object the script belongs to (its `vs_parent` names the entity); may be null.
  uobject* owner = nullptr;
  // The owner's other index (-1 for an entity's scripts).
  int32_t owner_index = -1;
  // Given by `core_manager::create_id`.
  uint32_t id = 0;
  // Indices of the blocks that the script's file exposes to its entity; `no_block` for a free entry.
  u_vector<uint16_t> exposed;
  // Fired before a deferred unload of the script (may be empty).
  fastdelegate::FastDelegate<void(core*)> on_unload;
  // Fired when the script's entity is attached (may be empty).
  fastdelegate::FastDelegate<void(core*)> on_attach;
  // Set once `link` ran.
  uint8_t linked = 0;

  // Renames the script after its entity.
  void name(const str_shared& name);
  // Unlinks the script from everything outside it (before deletion).
  virtual void unload();
  // The own graph of an entity: its whole state, written by `save` (`full`: with the blocks that a shared script's
  // file would otherwise supply). False when the data could not be read.
  virtual bool load(u_archive& archive);
  virtual void save(u_archive& archive, bool full) const;
  // Builds the script from the shared script file `reference`, taking the given exposed blocks (by index) over; false
  // when the file is unknown or cannot be built.
  virtual bool load_ref(const char* reference, const block_id_pair_vec* exposed, const int& owner_index, bool active,
                        bool load_flags);
  // An exposed block read from a reference: a new block of the kind the file has at `index` (null when it has
  // none), then its data.
  virtual block* create_block(const char* reference, uint16_t index);
  virtual bool load_block(u_archive& archive, block* target);
  virtual void save_block(u_archive& archive, uint16_t index) const;
  // The running state in save games; false when it could not be read.
  virtual bool load_active(u_archive& archive, uint16_t version);
  virtual void save_active(u_archive& archive) const;
  // Links the graph again after a save game was loaded.
  virtual void force_relink();
  // Links the graph's pending blocks once; later calls do nothing.
  void link(unsigned flags);
  // After a whole dynamic state was read: the blocks that the file `reference` exposes are copied into the script.
  virtual void clone_ref_exposeds(const str_shared& reference, u_archive& archive);
  // The blocks of the script (for their named states).
  virtual uint32_t block_count() const { return 0; }
  virtual block* block_at(uint32_t index) const {
    (void)index;
    return nullptr;
  }
  // Marks the shared script file as used by the level.
  static void touch_ref(const str_shared& reference);
};

// The script core manager: ids of scripts.
class core_manager {
 public:
  static uint32_t create_id(core* script);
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

  // The block's named boolean state: a block without one answers an empty name.
  virtual str_shared state_name() const { return str_shared(); }
  virtual bool state() const { return false; }
  virtual void state(bool on) { (void)on; }
  // The block as a play-sound action, null for other blocks.
  virtual iaction_play_sound* dcast_iaction_play_sound() { return nullptr; }
};

}  // namespace vs
