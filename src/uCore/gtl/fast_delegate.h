// Delegates: a bound object and one of its member functions (or a free function) carried as one small value.
//
// Threads, tasks, completions, before-break callbacks and queries take delegates. A delegate is copied by value, never
// allocates, and two delegates compare equal exactly when they hold the same object and the same function.
#pragma once

#include <cstring>
#include <type_traits>

namespace fastdelegate {

template <class signature>
class FastDelegate;

template <class R, class... A>
class FastDelegate<R(A...)> {
 public:
  FastDelegate() = default;

  // A free (static) function with no object.
  FastDelegate(R (*fn)(A...)) {  // NOLINT(google-explicit-constructor): a function converts like a plain pointer
    if (fn) {
      static_assert(sizeof(fn) <= sizeof(function_));
      std::memcpy(function_, &fn, sizeof(fn));
      stub_ = &free_stub;
    }
  }

  // A member function of `object`, virtual or not.
  template <class T, class U, class M>
  FastDelegate(T* object, M U::*member) {
    bind(object, member);
  }

  template <class T, class U, class M>
  void bind(T* object, M U::*member) {
    using member_fn = M U::*;
    using target = std::conditional_t<std::is_const_v<T>, const U, U>;
    target* as_target = object;  // the object must be (derived from) the member's class
    static_assert(sizeof(member_fn) <= sizeof(function_), "member function pointer does not fit a delegate");
    clear();
    object_ = const_cast<void*>(static_cast<const volatile void*>(as_target));
    std::memcpy(function_, &member, sizeof(member));
    stub_ = &member_stub<target, member_fn>;
  }

  void clear() {
    object_ = nullptr;
    stub_ = nullptr;
    std::memset(function_, 0, sizeof(function_));
  }

  bool empty() const { return stub_ == nullptr; }
  explicit operator bool() const { return stub_ != nullptr; }
  bool operator!() const { return stub_ == nullptr; }

  R operator()(A... args) const { return stub_(object_, function_, static_cast<A&&>(args)...); }

  bool operator==(const FastDelegate& other) const {
    return object_ == other.object_ && stub_ == other.stub_ &&
           std::memcmp(function_, other.function_, sizeof(function_)) == 0;
  }
  bool operator!=(const FastDelegate& other) const { return !(*this == other); }

  void* object() const { return object_; }

 private:
  using stub_fn = R (*)(void*, const unsigned char*, A...);

  static R free_stub(void*, const unsigned char* fn_bytes, A... args) {
    R (*fn)(A...);
    std::memcpy(&fn, fn_bytes, sizeof(fn));
    return fn(static_cast<A&&>(args)...);
  }

  template <class T, class member_fn>
  static R member_stub(void* object, const unsigned char* fn_bytes, A... args) {
    member_fn member;
    std::memcpy(&member, fn_bytes, sizeof(member));
    return (static_cast<T*>(object)->*member)(static_cast<A&&>(args)...);  // T may be const
  }

  void* object_ = nullptr;
  stub_fn stub_ = nullptr;
  alignas(void*) unsigned char function_[2 * sizeof(void*)] = {};
};

// Convenience makers, as the rest of the engine spells them. The object may be of a class derived from the member's.
template <class X, class T, class R, class... A>
FastDelegate<R(A...)> MakeDelegate(X* object, R (T::*member)(A...)) {
  return FastDelegate<R(A...)>(object, member);
}
template <class X, class T, class R, class... A>
FastDelegate<R(A...)> MakeDelegate(const X* object, R (T::*member)(A...) const) {
  return FastDelegate<R(A...)>(object, member);
}

// Arity-named forms used by older interfaces: FastDelegate0<R>, FastDelegate1<P1, R> ...
template <class R = void>
using FastDelegate0 = FastDelegate<R()>;
template <class P1, class R = void>
using FastDelegate1 = FastDelegate<R(P1)>;
template <class P1, class P2, class R = void>
using FastDelegate2 = FastDelegate<R(P1, P2)>;
template <class P1, class P2, class P3, class R = void>
using FastDelegate3 = FastDelegate<R(P1, P2, P3)>;

}  // namespace fastdelegate
