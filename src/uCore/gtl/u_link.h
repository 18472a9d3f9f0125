// Links between entities that survive save and load.
//
// A `u_link` holds a weak reference to an entity and the entity's 16-bit id (0xFFFF for none), plus a valid flag that
// is set while the id is not 0xFFFF. A link loaded from a save carries only the id; its first `object()` asks the
// entity registry for the entity with that id, keeps the answer as its weak reference and takes the entity's current
// id. Once it holds a reference it never asks again: when that entity dies the link stays unresolved.
//
// The core cannot see the entity registry, so the lookup is a hook: `entity_link_hook<object_t>` keeps a function
// pointer that the registry installs (its find by id); until then every lookup gives a null reference. The engine's
// own link type is `uobject_link = u_link<uobject_link_base>`, over the entity base `uobject`, which the object model
// defines; an entity type exposes its id as `uint16_t link_id() const`. Tests and tools may make their own link bases
// over other entity types the same way.
//
// Threads: the hook may be installed from any thread. A link belongs to its owner's thread (resolving writes to it,
// even through const operations).
#pragma once

#include <atomic>
#include <cstdint>

#include "uCore/gtl/intrusive_ptr.h"

template <class object_t>
struct entity_link_hook {
  using object_type = object_t;
  using weak_type = gtl::weak_ptr<object_t>;
  // Returns a weak reference to the entity with this id, or a null one.
  using find_fn = weak_type (*)(uint16_t id);

  // The registry's find by id; `guids` (the entity's guid list) is not used.
  static weak_type link(uint16_t id, const void* guids) {
    (void)guids;
    const find_fn find = s_find.load(std::memory_order_acquire);
    return find ? find(id) : weak_type();
  }
  // Installs the lookup (null removes it) and returns the previous one.
  static find_fn set_find(find_fn find) { return s_find.exchange(find, std::memory_order_acq_rel); }
  static uint16_t object_id(const object_t* object) { return object->link_id(); }

 private:
  static inline std::atomic<find_fn> s_find{nullptr};  // the installed lookup
};

template <class link_base, class object_t = typename link_base::object_type>
class u_link {
 public:
  using weak_type = gtl::weak_ptr<object_t>;
  static constexpr uint16_t no_id = 0xFFFF;

  u_link() = default;
  explicit u_link(uint16_t id) : m_id(id), m_valid(id != no_id) {}
  explicit u_link(object_t* object) { set(object); }
  explicit u_link(const weak_type& ref) { set(ref); }
  u_link(const u_link&) = default;
  u_link(u_link&&) noexcept = default;
  u_link& operator=(const u_link&) = default;
  u_link& operator=(u_link&&) noexcept = default;
  u_link& operator=(object_t* object) {
    set(object);
    return *this;
  }
  u_link& operator=(const weak_type& ref) {
    set(ref);
    return *this;
  }

  // Links to the entity (null: no id, no reference), replacing the previous reference.
  void set(object_t* object) {
    if (!object) {
      clear();
      return;
    }
    m_ref = object;
    m_id = link_base::object_id(object);
    m_valid = m_id != no_id;
  }
  // Copies the reference and takes its entity's id; a null reference or a dead entity gives no id and no reference.
  void set(const weak_type& ref) {
    object_t* object = ref.get();
    if (!object) {
      clear();
      return;
    }
    m_ref = ref;
    m_id = link_base::object_id(object);
    m_valid = m_id != no_id;
  }
  void clear() {
    m_ref.reset();
    m_id = no_id;
    m_valid = false;
  }

  uint16_t id() const { return m_id; }
  bool valid_link() const { return m_valid; }
  bool empty() const { return m_id == no_id; }
  void get(weak_type& ref, uint16_t& id, bool& valid) const {
    ref = m_ref;
    id = m_id;
    valid = m_valid;
  }

  // The referenced entity without resolving.
  object_t* object_nolink() const { return m_ref.get(); }
  // The entity, resolving the id through the registry first when the link has no reference yet.
  object_t* object() const { return try_link() ? m_ref.get() : nullptr; }

  // True when the reference is alive. A link without a reference that is valid asks the registry once; a link whose
  // entity is gone does not resolve again.
  bool try_link() const {
    if (m_ref.shared_part()) return m_ref.get() != nullptr;
    if (!m_valid) return false;
    weak_type found = link_base::link(m_id, nullptr);
    object_t* object = found.get();
    m_valid = object != nullptr;
    if (!object) return false;
    m_ref = std::move(found);
    m_id = link_base::object_id(object);
    return true;
  }

  // Refreshes the id from the referenced entity while the link is valid.
  void validate_id() {
    if (!m_valid) return;
    if (object_t* object = m_ref.get()) m_id = link_base::object_id(object);
  }
  void validate_link() { m_valid = m_id != no_id; }
  void validate_guids(int) {}

  // True when the link resolves and holds the same shared part as `ref`; an unresolvable link differs from every
  // weak reference, a null one included.
  bool operator==(const weak_type& ref) const { return try_link() && m_ref.shared_part() == ref.shared_part(); }
  bool operator!=(const weak_type& ref) const { return !(*this == ref); }

 private:
  mutable weak_type m_ref;       // the entity, once known
  mutable uint16_t m_id = no_id;  // the entity's id, 0xFFFF for none
  mutable bool m_valid = false;  // set while the id is not 0xFFFF (cleared when a lookup finds nothing)
};

template <class link_base, class object_t>
struct u_relocatable<u_link<link_base, object_t>> : std::true_type {};

// The engine's entity links, over the object model's entity base.
class uobject;
struct uobject_link_base : entity_link_hook<uobject> {};
using uobject_link = u_link<uobject_link_base>;
