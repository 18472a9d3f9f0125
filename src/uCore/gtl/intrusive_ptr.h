// Shared objects: intrusive reference counts and weak references.
//
// A shared object derives from `gtl::intrusive_base`, which holds its reference count, the owner lock and a pointer to
// its shared part. `gtl::intrusive_ptr<T>` keeps an object alive; `gtl::weak_ptr<T>` observes it through the shared
// part, a 16-byte record {object, weak count} from the process-wide `gtl::shared_part_allocator()` that outlives the
// object. An object that nobody ever referenced weakly has no shared part.
//
// Destruction: whoever brings a count to 0 swaps it to the dying mark 0xBFFFFFFD and, only when that swap succeeds,
// destroys the object (or frees the shared part), so exactly one party does it. Objects are made with `new` (the base
// routes it to the main heap) and destroyed through `delete`, or handed to a class hook (render models).
//
// Threads: under `thread_safe_inc_dec` (the default) the count is changed by atomic operations and intrusive_ptrs to
// one object may be copied and dropped on any thread. Promotion of a weak reference (`weak_ptr::lock`) is safe on any
// thread: it takes the shared part's spin lock and raises the count only while it is above zero, so a promotion racing
// the last release either gets a live object or null. `weak_ptr::get` returns a plain pointer that stays valid only
// while the caller otherwise knows the object alive (its own thread holds it, or it holds a strong reference).
#pragma once

#include <sched.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "uCore/containers/vector_core.h"
#include "uCore/threading/threading.h"

namespace gtl {

class intrusive_base;
struct thread_safe_inc_dec;
struct thread_unsafe_inc_dec;
template <class T, class base, class part, class getter>
class weak_ptr;

// The lock word of a shared part: held only for a few instructions, so it spins, and yields the processor after a
// short while so that a preempted holder gets to run.
class part_lock {
 public:
  void lock() {
    for (unsigned spins = 0; m_word.exchange(1, std::memory_order_acquire) != 0;) {
      while (m_word.load(std::memory_order_relaxed) != 0)
        if (++spins > 64) sched_yield();
    }
  }
  void unlock() { m_word.store(0, std::memory_order_release); }

 private:
  std::atomic<uint32_t> m_word{0};  // 1 while held
};

// A count swapped to this value is being destroyed: nobody may raise it again.
inline constexpr int32_t dying_mark = static_cast<int32_t>(0xBFFFFFFDu);

class intrusive_base {
 public:
  // What a weak reference points at.
  struct shared_part_mt {
    std::atomic<intrusive_base*> object{nullptr};  // the object's base; null once the object is gone
    std::atomic<int32_t> count{0};                 // weak references + 1 held by the living object
    part_lock lock;                                // guards reading `object` together with raising its count
  };
  static_assert(sizeof(shared_part_mt) == 16);

  intrusive_base() = default;
  // Copies of a shared object start with their own count and no shared part.
  intrusive_base(const intrusive_base&) noexcept {}
  intrusive_base& operator=(const intrusive_base&) noexcept { return *this; }
  ~intrusive_base() {
    if (m_shared.load(std::memory_order_acquire)) release_shared_parts_cold();
  }

  int32_t ref_count() const { return m_count.load(std::memory_order_relaxed); }
  // The count, ordered after the decrements other threads made before it (for owners that test for the last
  // reference before dropping it).
  int32_t ref_count_acquire() const { return m_count.load(std::memory_order_acquire); }
  bool has_shared_part() const { return m_shared.load(std::memory_order_acquire) != nullptr; }

  // The object's shared part, made on first use (null only when no memory could be had). Its count is not raised.
  shared_part_mt* get_shared_part_mt() {
    shared_part_mt* part = m_shared.load(std::memory_order_acquire);
    return part ? part : get_shared_part_mt_cold();
  }
  shared_part_mt* get_shared_part_mt_cold();
  // Detaches the shared part (weak references give null from then on) and drops the object's count on it.
  void release_shared_parts_cold();

  // Destroys an object whose count was swapped to the dying mark: `delete` through the virtual destructor when the
  // class has one, else the destructor and the main heap.
  template <class T>
  static void _release(T* object) {
    static_assert(!std::is_polymorphic_v<T> || std::has_virtual_destructor_v<T>,
                  "a polymorphic shared object needs a virtual destructor");
    delete object;
  }

  // Shared objects live on the main heap.
  static void* operator new(size_t size) noexcept;
  static void* operator new(size_t size, std::align_val_t alignment) noexcept;
  static void operator delete(void* pointer) noexcept;
  static void operator delete(void* pointer, std::align_val_t) noexcept;
  static void* operator new(size_t size, const std::nothrow_t&) noexcept { return operator new(size); }
  static void operator delete(void* pointer, const std::nothrow_t&) noexcept { operator delete(pointer); }
  static void* operator new(size_t, void* place) noexcept { return place; }
  static void operator delete(void*, void*) noexcept {}

 private:
  friend struct thread_safe_inc_dec;
  friend struct thread_unsafe_inc_dec;
  template <class T, class base, class part, class getter>
  friend class weak_ptr;

  std::atomic<shared_part_mt*> m_shared{nullptr};  // written under m_owner; read anywhere
  threading::owner_lock m_owner;                   // guards the creation and release of the shared part
  std::atomic<int32_t> m_count{0};                 // strong references (dying_mark while being destroyed)
};
static_assert(sizeof(intrusive_base) == 16);

// Raises a shared part's count by one (the caller already holds a reference to it or to its living object).
inline void shared_part_add_ref(intrusive_base::shared_part_mt* part) {
  part->count.fetch_add(1, std::memory_order_relaxed);
}
// Lowers a shared part's count; at 0 swaps it to the dying mark and frees the part.
void shared_part_release(intrusive_base::shared_part_mt* part);
// Returns a part to the allocator's free list.
void shared_part_dealloc(intrusive_base::shared_part_mt* part);
// Parts handed out by the process-wide shared-part pool (for tests and statistics).
uint32_t shared_part_count();

// Destroys an object whose count reached the dying mark: through the class's own static
// `intrusive_destroy(object)` when it has one (render models), else intrusive_base::_release.
struct intrusive_default_functionality {
  template <class T>
  static void destroy(T* object) {
    if constexpr (requires { T::intrusive_destroy(object); })
      T::intrusive_destroy(object);
    else
      intrusive_base::_release(object);
  }
};

// Atomic count changes; the swap to the dying mark picks the one destroyer.
struct thread_safe_inc_dec {
  static void inc(intrusive_base* b) { b->m_count.fetch_add(1, std::memory_order_relaxed); }
  // Returns the count after the decrement.
  static int32_t dec(intrusive_base* b) { return b->m_count.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  // 1 when this call destroyed the object, 0 when another reference appeared first.
  template <class functionality, class T>
  static int dec_cold(T* object) {
    intrusive_base* b = object;
    int32_t expected = 0;
    if (!b->m_count.compare_exchange_strong(expected, dying_mark, std::memory_order_acq_rel,
                                            std::memory_order_relaxed))
      return 0;
    functionality::destroy(object);
    return 1;
  }
};

// Plain count changes, for objects that one thread owns.
struct thread_unsafe_inc_dec {
  static void inc(intrusive_base* b) {
    b->m_count.store(b->m_count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  static int32_t dec(intrusive_base* b) {
    const int32_t c = b->m_count.load(std::memory_order_relaxed) - 1;
    b->m_count.store(c, std::memory_order_relaxed);
    return c;
  }
  template <class functionality, class T>
  static int dec_cold(T* object) {
    intrusive_base* b = object;
    if (b->m_count.load(std::memory_order_relaxed) != 0) return 0;
    b->m_count.store(dying_mark, std::memory_order_relaxed);
    functionality::destroy(object);
    return 1;
  }
};

// Turns a shared part's object pointer into the object.
struct getter {
  template <class T>
  static T* get(intrusive_base* base) {
    return static_cast<T*>(base);
  }
};

template <class T, class base = intrusive_base, class functionality = intrusive_default_functionality,
          class policy = thread_safe_inc_dec>
class intrusive_ptr {
 public:
  using element_type = T;
  struct adopt_t {};

  intrusive_ptr() = default;
  intrusive_ptr(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  intrusive_ptr(T* object) : m_object(object) {  // NOLINT(google-explicit-constructor): raises the count
    if (m_object) policy::inc(as_base(m_object));
  }
  // Takes over a reference the caller already counted.
  intrusive_ptr(T* object, adopt_t) : m_object(object) {}
  intrusive_ptr(const intrusive_ptr& other) : intrusive_ptr(other.m_object) {}
  intrusive_ptr(intrusive_ptr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
  template <class U>
    requires std::is_convertible_v<U*, T*>
  intrusive_ptr(const intrusive_ptr<U, base, functionality, policy>& other)  // NOLINT
      : intrusive_ptr(other.get()) {}
  template <class U>
    requires std::is_convertible_v<U*, T*>
  intrusive_ptr(intrusive_ptr<U, base, functionality, policy>&& other) noexcept  // NOLINT
      : m_object(other.detach()) {}
  ~intrusive_ptr() { reset(); }

  intrusive_ptr& operator=(const intrusive_ptr& other) {
    intrusive_ptr(other).swap(*this);
    return *this;
  }
  intrusive_ptr& operator=(intrusive_ptr&& other) noexcept {
    intrusive_ptr(std::move(other)).swap(*this);
    return *this;
  }
  intrusive_ptr& operator=(T* object) {
    intrusive_ptr(object).swap(*this);
    return *this;
  }
  intrusive_ptr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  // Drops the reference; the last one destroys the object.
  void reset() {
    if (T* object = std::exchange(m_object, nullptr))
      if (policy::dec(as_base(object)) == 0) policy::template dec_cold<functionality>(object);
  }
  // Gives up the pointer without changing the count.
  T* detach() { return std::exchange(m_object, nullptr); }
  void swap(intrusive_ptr& other) noexcept { std::swap(m_object, other.m_object); }

  T* get() const { return m_object; }
  T* operator->() const { return m_object; }
  T& operator*() const { return *m_object; }
  explicit operator bool() const { return m_object != nullptr; }
  bool operator!() const { return m_object == nullptr; }

  template <class U, class F, class P>
  bool operator==(const intrusive_ptr<U, base, F, P>& other) const {
    return m_object == other.get();
  }
  bool operator==(const T* object) const { return m_object == object; }
  bool operator==(std::nullptr_t) const { return m_object == nullptr; }

 private:
  static base* as_base(T* object) { return object; }
  T* m_object = nullptr;
};

template <class T, class base = intrusive_base, class part = intrusive_base::shared_part_mt, class get_policy = getter>
class weak_ptr {
  static_assert(std::is_same_v<part, intrusive_base::shared_part_mt>, "weak references use shared_part_mt");

 public:
  using element_type = T;

  weak_ptr() = default;
  weak_ptr(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  // A weak reference to a living object (null for null).
  weak_ptr(T* object) { attach(object); }  // NOLINT(google-explicit-constructor)
  template <class U, class F, class P>
    requires std::is_convertible_v<U*, T*>
  weak_ptr(const intrusive_ptr<U, base, F, P>& strong) {  // NOLINT(google-explicit-constructor)
    attach(strong.get());
  }
  weak_ptr(const weak_ptr& other) : m_part(other.m_part) {
    if (m_part) shared_part_add_ref(m_part);
  }
  weak_ptr(weak_ptr&& other) noexcept : m_part(std::exchange(other.m_part, nullptr)) {}
  template <class U>
    requires std::is_convertible_v<U*, T*>
  weak_ptr(const weak_ptr<U, base, part, get_policy>& other) : m_part(other.shared_part()) {  // NOLINT
    if (m_part) shared_part_add_ref(m_part);
  }
  ~weak_ptr() { reset(); }

  weak_ptr& operator=(const weak_ptr& other) {
    weak_ptr(other).swap(*this);
    return *this;
  }
  weak_ptr& operator=(weak_ptr&& other) noexcept {
    weak_ptr(std::move(other)).swap(*this);
    return *this;
  }
  weak_ptr& operator=(T* object) {
    weak_ptr(object).swap(*this);
    return *this;
  }
  weak_ptr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  void reset() {
    if (part* p = std::exchange(m_part, nullptr)) shared_part_release(p);
  }
  void swap(weak_ptr& other) noexcept { std::swap(m_part, other.m_part); }

  // The object, or null when there is no part or the object is gone. See the threading note above.
  T* get() const {
    if (!m_part) return nullptr;
    intrusive_base* b = m_part->object.load(std::memory_order_acquire);
    return b ? get_policy::template get<T>(b) : nullptr;
  }
  // A strong reference to the object, or null when it is gone or being destroyed. Safe on any thread.
  template <class functionality = intrusive_default_functionality, class policy = thread_safe_inc_dec>
  intrusive_ptr<T, base, functionality, policy> lock() const {
    using strong = intrusive_ptr<T, base, functionality, policy>;
    if (!m_part) return strong();
    threading::scoped_lock<part_lock> guard(m_part->lock);  // the object cannot be freed meanwhile
    intrusive_base* b = m_part->object.load(std::memory_order_acquire);
    if (!b) return strong();
    int32_t c = b->m_count.load(std::memory_order_relaxed);
    do {
      if (c <= 0) return strong();  // released for good, or dying
    } while (!b->m_count.compare_exchange_weak(c, c + 1, std::memory_order_acquire, std::memory_order_relaxed));
    return strong(get_policy::template get<T>(b), typename strong::adopt_t{});
  }
  // True when there is no part or the object is gone; unlike get(), never forms a pointer to an object that another
  // thread may be destroying.
  bool expired() const { return !m_part || !m_part->object.load(std::memory_order_acquire); }
  part* shared_part() const { return m_part; }

  // Two weak references are equal when they share one part (or both have none).
  template <class U>
  bool operator==(const weak_ptr<U, base, part, get_policy>& other) const {
    return m_part == other.shared_part();
  }

 private:
  void attach(T* object) {
    if (!object) return;
    intrusive_base* b = object;
    m_part = b->get_shared_part_mt();
    if (m_part) shared_part_add_ref(m_part);
  }

  part* m_part = nullptr;
};

}  // namespace gtl

template <class T, class B, class F, class P>
struct u_relocatable<gtl::intrusive_ptr<T, B, F, P>> : std::true_type {};
template <class T, class B, class P, class G>
struct u_relocatable<gtl::weak_ptr<T, B, P, G>> : std::true_type {};
