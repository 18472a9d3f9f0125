// Owned, growable text with a small inline buffer.
//
// `u_string` keeps texts shorter than its inline size (32 bytes) inside the object and moves them to a heap block of
// the engine heap (`main_realloc`, alignment 1) once they need more room. A string never moves back inline: after the
// first growth it keeps its heap block until it dies. The text is always zero-terminated. The object holds no pointer
// into itself, so containers may move it with a plain memory copy.
//
// A string is owned by one thread at a time; nothing here locks. Growth that gets no memory leaves the string as it was
// and reports false.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "uCore/containers/vector_core.h"

namespace u_string_detail {
char* heap_take(size_t size);
void heap_free(char* block);
}  // namespace u_string_detail

template <unsigned inline_size>
class u_string_inline {
  static_assert(inline_size >= 2, "the inline buffer holds at least one character and the terminator");

 public:
  // The characters `trim` removes.
  static constexpr const char* delims = " \t\r\n";
  // Smallest heap block a growing assignment takes.
  static constexpr uint32_t min_heap_capacity = 48;

  u_string_inline() { inline_[0] = 0; }
  u_string_inline(const char* text) : u_string_inline() { assign(text); }  // NOLINT: texts convert implicitly
  u_string_inline(const char* text, size_t length) : u_string_inline() { assign(text, length); }
  u_string_inline(const u_string_inline& other) : u_string_inline() { assign(other.c_str(), other.length_); }
  u_string_inline(u_string_inline&& other) noexcept : u_string_inline() { take(other); }
  ~u_string_inline() { u_string_detail::heap_free(heap_); }

  u_string_inline& operator=(const char* text) {
    assign(text);
    return *this;
  }
  u_string_inline& operator=(const u_string_inline& other) {
    if (this != &other) assign(other.c_str(), other.length_);
    return *this;
  }
  u_string_inline& operator=(u_string_inline&& other) noexcept {
    if (this == &other) return *this;
    if (!other.heap_) {
      assign(other.c_str(), other.length_);
      return *this;
    }
    u_string_detail::heap_free(heap_);
    take(other);
    return *this;
  }

  // Replaces the text (null gives the empty text). The source may lie inside this string.
  bool assign(const char* text);
  bool assign(const char* text, size_t length);

  // Formats like vsnprintf; the arguments must not point into this string.
  bool set(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool vset(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

  // Adds a text behind this one, growing by half the capacity (or to the exact need) when full.
  bool append(const u_string_inline& other) { return append(other.c_str(), other.length_); }
  bool append(const char* text);
  bool append(const char* text, size_t length);

  // Removes leading and trailing characters of `delims`.
  void trim();

  // Empties the text; the storage is kept.
  void clear() {
    length_ = 0;
    data()[0] = 0;
  }

  const char* c_str() const { return heap_ ? heap_ : inline_; }
  char* data() { return heap_ ? heap_ : inline_; }
  uint32_t size() const { return length_; }
  uint32_t length() const { return length_; }
  uint32_t capacity() const { return capacity_; }
  bool empty() const { return length_ == 0; }
  bool on_heap() const { return heap_ != nullptr; }

  bool operator==(const u_string_inline& other) const;
  bool operator==(const char* text) const;

 private:
  bool fits(size_t length) const { return length < capacity_; }
  // Takes over the other string's heap block, or copies its inline text; the other string is left empty.
  void take(u_string_inline& other);

  char* heap_ = nullptr;             // null while the text is inline
  uint32_t capacity_ = inline_size;  // bytes of the storage in use, terminator included
  uint32_t length_ = 0;
  char inline_[inline_size];
};

using u_string = u_string_inline<32>;

// No pointer into the object itself: vectors move strings by copying bytes.
template <unsigned N>
struct u_relocatable<u_string_inline<N>> : std::true_type {};

// ---- implementation ----

template <unsigned N>
bool u_string_inline<N>::assign(const char* text) {
  return assign(text ? text : "", text ? std::strlen(text) : 0);
}

template <unsigned N>
bool u_string_inline<N>::assign(const char* text, size_t length) {
  if (!text) length = 0;
  if (length >= UINT32_MAX) return false;
  if (!fits(length)) {
    const size_t capacity = length + 1 > min_heap_capacity ? length + 1 : min_heap_capacity;
    char* block = u_string_detail::heap_take(capacity);
    if (!block) return false;
    if (length) std::memcpy(block, text, length);
    block[length] = 0;
    u_string_detail::heap_free(heap_);
    heap_ = block;
    capacity_ = static_cast<uint32_t>(capacity);
  } else {
    char* d = data();
    if (length) std::memmove(d, text, length);
    d[length] = 0;
  }
  length_ = static_cast<uint32_t>(length);
  return true;
}

template <unsigned N>
bool u_string_inline<N>::set(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool done = vset(format, args);
  va_end(args);
  return done;
}

template <unsigned N>
bool u_string_inline<N>::vset(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int n = std::vsnprintf(nullptr, 0, format ? format : "", measure);
  va_end(measure);
  if (n < 0 || static_cast<size_t>(n) >= UINT32_MAX) return false;
  const size_t length = static_cast<size_t>(n);
  if (!fits(length)) {
    const size_t capacity = length + 1 > min_heap_capacity ? length + 1 : min_heap_capacity;
    char* block = u_string_detail::heap_take(capacity);
    if (!block) return false;
    u_string_detail::heap_free(heap_);
    heap_ = block;
    capacity_ = static_cast<uint32_t>(capacity);
  }
  std::vsnprintf(data(), capacity_, format ? format : "", args);
  length_ = static_cast<uint32_t>(length);
  return true;
}

template <unsigned N>
bool u_string_inline<N>::append(const char* text) {
  return text ? append(text, std::strlen(text)) : true;
}

template <unsigned N>
bool u_string_inline<N>::append(const char* text, size_t length) {
  if (!text || length == 0) return true;
  const size_t total = static_cast<size_t>(length_) + length;
  if (total >= UINT32_MAX) return false;
  if (!fits(total)) {
    const size_t grown = static_cast<size_t>(capacity_) * 3 / 2;
    const size_t capacity = grown > total + 1 ? grown : total + 1;
    char* block = u_string_detail::heap_take(capacity);
    if (!block) return false;
    std::memcpy(block, c_str(), length_);
    std::memcpy(block + length_, text, length);  // `text` may be this string's own text, still alive here
    block[total] = 0;
    u_string_detail::heap_free(heap_);
    heap_ = block;
    capacity_ = static_cast<uint32_t>(capacity >= UINT32_MAX ? UINT32_MAX - 1 : capacity);
  } else {
    char* d = data();
    std::memmove(d + length_, text, length);
    d[total] = 0;
  }
  length_ = static_cast<uint32_t>(total);
  return true;
}

template <unsigned N>
void u_string_inline<N>::trim() {
  char* d = data();
  size_t begin = 0;
  size_t end = length_;
  const size_t delim_count = std::strlen(delims);
  while (begin < end && std::memchr(delims, d[begin], delim_count)) ++begin;
  while (end > begin && std::memchr(delims, d[end - 1], delim_count)) --end;
  if (begin) std::memmove(d, d + begin, end - begin);
  d[end - begin] = 0;
  length_ = static_cast<uint32_t>(end - begin);
}

template <unsigned N>
bool u_string_inline<N>::operator==(const u_string_inline& other) const {
  return length_ == other.length_ && std::memcmp(c_str(), other.c_str(), length_) == 0;
}

template <unsigned N>
bool u_string_inline<N>::operator==(const char* text) const {
  return std::strcmp(c_str(), text ? text : "") == 0;
}

template <unsigned N>
void u_string_inline<N>::take(u_string_inline& other) {
  if (other.heap_) {
    heap_ = other.heap_;
    capacity_ = other.capacity_;
    length_ = other.length_;
    other.heap_ = nullptr;
    other.capacity_ = N;
    other.length_ = 0;
    other.inline_[0] = 0;
  } else {
    heap_ = nullptr;
    capacity_ = N;
    std::memcpy(inline_, other.inline_, other.length_ + 1);
    length_ = other.length_;
    other.length_ = 0;
    other.inline_[0] = 0;
  }
}

extern template class u_string_inline<32>;
