// Serializable callbacks: member functions bound to an entity or a script block that survive save and load.
//
// Timers, deferred actions, script actions and queued game events hold a `serializable_callback`: a target word and a
// member function taking no arguments. The target word holds the object's address in bits 2-62 and three tags: bit 1
// the target is an entity (`uobject`), bit 63 a script block (`vs::block`), bit 0 transient (never saved). The kind is
// (word & 2) + 4 * bit 0 + bit 63: 0 empty, 1 script block, 2 entity, 3 both tags, 4 and above transient. An all-zero
// value is the empty callback, and calling it does nothing.
//
// A save names the target by what survives a reload (the entity's 16-bit id, the block's reference) and the function
// by a code: the CRC-32 of the text ("class:method") under which it was registered with the process-wide
// `callback_registry`. Each source file registers its functions from a static initialiser (`callback_registration`),
// so the registry is complete before `main`; a function missing from the registry is saved as the empty callback,
// and a code no entry holds loads as the empty callback, so neither ever becomes callable.
//
// Saved form (u_archive; values only, debug-named archives add the pairs named in the source):
//   kind 0: u8 0 | kind 1: u8 1, block reference (vs::block::serialize), u32 code
//   kind 2: u8 2, u8 valid (1 unless the entity is dynamic), the entity's name (stringz), u16 id, u32 code
//   kind 3: u8 3 | transient: nothing (holders test need_serialize before writing one).
//   game object: u8 5, u32 code. A callback on the game object (`game`) carries no tag bits; it is saved by its
//   function's code alone and restored onto the running game object (`g_game`), as the game's static callbacks
//   ("igame:on_app_inactive_pause", ...) must be.
//
// Threads: the registry is written only during static initialisation and read afterwards from any thread without a
// lock. Callbacks are plain values; they are saved and restored on the thread that runs the save or load.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "dErazud/object/uobject.h"
#include "dErazud/vs/vs_block.h"
#include "uCore/containers/u_vector.h"

class u_archive;

// A member function taking no arguments, with the thunk that calls it on an object given by the address a callback
// stores (the entity's `uobject` part, the `vs::block` part, or the object itself).
struct callback_method {
  using thunk_fn = void (*)(void* object, const unsigned char* member);

  thunk_fn thunk = nullptr;
  alignas(void*) unsigned char member[2 * sizeof(void*)] = {};

  bool empty() const { return thunk == nullptr; }
  bool same_member(const callback_method& other) const {
    return std::memcmp(member, other.member, sizeof(member)) == 0;
  }
  bool operator==(const callback_method& other) const { return thunk == other.thunk && same_member(other); }

  // The member `method` of class U, called on objects stored as B (B is U, or a base U derives from).
  template <class B, class U>
  static callback_method make(void (U::*method)()) {
    static_assert(sizeof(method) <= sizeof(member), "member function pointer does not fit");
    callback_method m;
    m.thunk = &call<B, U>;
    std::memcpy(m.member, &method, sizeof(method));
    return m;
  }

 private:
  // One thunk per (stored class, method class); kept apart so that the thunk identifies the method's class.
  template <class B, class U>
  [[gnu::no_icf]] static void call(void* object, const unsigned char* member) {
    void (U::*method)();
    std::memcpy(&method, member, sizeof(method));
    (static_cast<U*>(static_cast<B*>(object))->*method)();
  }
};

// One function that may be saved: its code and its method as bound to entities and to script blocks (empty where the
// class is not of that kind).
struct callback_registry_rec {
  uint32_t code = 0;
  callback_method entity_method;
  callback_method block_method;
  callback_method game_method;  // bound to the game object (classes that are neither entities nor blocks)
};

class callback_registry {
 public:
  using entries_t = u_vector16<callback_registry_rec>;

  // Adds {CRC-32 of `name`, the method}; `name` is "class:method". Static initialisation only. No duplicate test: the
  // first entry found wins when saving and loading.
  template <class U>
  void append(const char* name, void (U::*method)()) {
    callback_registry_rec rec;
    rec.code = code_of(name);
    if constexpr (std::is_base_of_v<uobject, U>) rec.entity_method = callback_method::make<uobject, U>(method);
    if constexpr (std::is_base_of_v<vs::block, U>) rec.block_method = callback_method::make<vs::block, U>(method);
    if constexpr (!std::is_base_of_v<uobject, U> && !std::is_base_of_v<vs::block, U>)
      rec.game_method = callback_method::make<U, U>(method);
    m_entries.push_back(rec);
  }

  // The code of the first entry holding the method (as bound to an entity or a block); false when none does.
  bool find_code(const callback_method& method, uint32_t& code) const;
  // The first entry with that code, or null.
  const callback_registry_rec* find(uint32_t code) const;

  const entries_t& entries() const { return m_entries; }
  // The code of a registration text: its CRC-32.
  static uint32_t code_of(const char* name);

 private:
  entries_t m_entries;
};

// The registry, made on first use (static initialisers included) and destroyed at exit.
callback_registry& serializable_calltarget_registry_instance();

// Registers one function from a static initialiser: `static callback_registration r("cplayer:activate_addon",
// &cplayer::activate_addon);`
struct callback_registration {
  template <class U>
  callback_registration(const char* name, void (U::*method)()) {
    serializable_calltarget_registry_instance().append(name, method);
  }
};

class serializable_callback {
 public:
  static constexpr uint64_t tag_transient = uint64_t{1} << 0;
  static constexpr uint64_t tag_entity = uint64_t{1} << 1;
  static constexpr uint64_t tag_block = uint64_t{1} << 63;
  static constexpr uint64_t address_mask = ~(tag_transient | tag_entity | tag_block);

  enum kind_t : uint32_t { kind_empty = 0, kind_block = 1, kind_entity = 2, kind_both_tags = 3, kind_transient = 4 };
  // The kind byte of a game-object callback in the saved form (`kind()` answers 0 for one: it has no tag bits).
  static constexpr uint8_t saved_kind_game = 5;

  // Ids at or above this are not restored while the player's saved state loads.
  static constexpr uint16_t player_load_id_limit = 512;

  serializable_callback() = default;

  // `method` of an entity (a class derived from uobject).
  template <class T, class U>
  static serializable_callback entity(T* target, void (U::*method)()) {
    static_assert(std::is_base_of_v<uobject, U>, "entity callbacks call members of entity classes");
    return make(static_cast<uobject*>(target), tag_entity, callback_method::make<uobject, U>(method));
  }
  // `method` of a script block (a class derived from vs::block).
  template <class T, class U>
  static serializable_callback block(T* target, void (U::*method)()) {
    static_assert(std::is_base_of_v<vs::block, U>, "block callbacks call members of block classes");
    return make(static_cast<vs::block*>(target), tag_block, callback_method::make<vs::block, U>(method));
  }
  // `method` of the game object; U is the class that registered the method (igame).
  template <class T, class U>
  static serializable_callback game(T* target, void (U::*method)()) {
    return make(static_cast<U*>(target), 0, callback_method::make<U, U>(method));
  }
  // Whether this is a callback on the game object `game_object` (no tag bits, that target).
  bool is_game(const void* game_object) const {
    return game_object && kind() == kind_empty && target() == game_object;
  }
  // A callback that is never saved, on any object.
  template <class T, class U>
  static serializable_callback transient(T* object, void (U::*method)()) {
    return make(static_cast<U*>(object), tag_transient, callback_method::make<U, U>(method));
  }
  // Both tags on any object: saved as a lone kind byte, restored as the empty callback.
  template <class T, class U>
  static serializable_callback both_tags(T* object, void (U::*method)()) {
    return make(static_cast<U*>(object), tag_entity | tag_block, callback_method::make<U, U>(method));
  }

  uint32_t kind() const {
    return static_cast<uint32_t>((m_target & tag_entity) + 4 * (m_target & tag_transient) + (m_target >> 63));
  }
  bool empty() const { return m_target == 0 && m_method.empty(); }
  void clear() { *this = serializable_callback(); }

  uint64_t target_word() const { return m_target; }
  void* target() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(m_target & address_mask)); }
  // The target as an entity or a block; null unless the callback is of that kind.
  uobject* entity_target() const {
    return kind() == kind_entity ? static_cast<uobject*>(target()) : nullptr;
  }
  vs::block* block_target() const { return kind() == kind_block ? static_cast<vs::block*>(target()) : nullptr; }
  const callback_method& method() const { return m_method; }

  // Calls the member function on the target (nothing for the empty callback).
  void operator()() const {
    if (m_method.thunk && target()) m_method.thunk(target(), m_method.member);
  }

  // Same target word and the same member function.
  bool operator==(const serializable_callback& other) const {
    return m_target == other.m_target && m_method == other.m_method;
  }

  // Whether the callback should be kept in a save: an entity or block callback whose target passes the save test.
  static bool need_serialize(const serializable_callback& cb);
  // Writes the saved form; with `check`, a block or entity callback whose target fails the save test is written as
  // the empty callback, as is (always) one whose function is not registered. `name` is not stored.
  static void serialize(u_archive& archive, const char* name, const serializable_callback& cb, int check);
  // Reads the saved form into `cb` (cleared first); kinds other than 1 and 2, unknown codes and targets that cannot
  // be found give the empty callback, and the reader stays in step.
  static void deserialize(u_archive& archive, const char* name, serializable_callback& cb);

  // The save test of an entity: it exists, is not dynamic, takes part in saves, and its id-and-flags word does not
  // have bit 42 set while bit 46 is clear.
  static bool entity_saveable(const uobject* entity);
  // The save test of a block: its script's owner has a script parent entity that passes the entity test and asks for
  // the script to be saved.
  static bool block_saveable(const vs::block* target);

 private:
  template <class B>
  static serializable_callback make(B* object, uint64_t tags, const callback_method& method) {
    serializable_callback cb;
    if (!object) return cb;
    const uint64_t address = reinterpret_cast<uintptr_t>(object);
    // The tags live in the address's low two bits and top bit: targets are at least 4-byte aligned.
    assert((address & ~address_mask) == 0 && "callback target not 4-byte aligned");
    if ((address & ~address_mask) != 0) return cb;
    cb.m_target = address | tags;
    cb.m_method = method;
    return cb;
  }

  uint64_t m_target = 0;
  callback_method m_method;
};
