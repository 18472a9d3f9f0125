// Fixed-capacity texts that live where they are declared (on the stack or inside an object) and never allocate.
//
// `sz_string<N>` holds at most N - 1 characters and a terminator; the engine uses it for paths (N = 260), log lines and
// formatted names. `wsz_string<N>` is the same for wide characters (key captions, localised texts). Both start empty.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>

template <size_t N>
class sz_string {
  static_assert(N >= 2, "room for one character and the terminator");

 public:
  sz_string() { text_[0] = 0; }

  // Formats at most N - 2 characters (the formatter gets N - 1 bytes) and keeps a zero at N - 1.
  const char* printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text_, N - 1, format ? format : "", args);
    va_end(args);
    text_[N - 1] = 0;
    return text_;
  }

  const char* c_str() const { return text_; }
  char* data() { return text_; }
  static constexpr size_t capacity() { return N; }
  size_t length() const { return std::strlen(text_); }
  bool empty() const { return text_[0] == 0; }
  void clear() { text_[0] = 0; }

 private:
  char text_[N];
};

template <size_t N>
class wsz_string {
  static_assert(N >= 2, "room for one character and the terminator");

 public:
  wsz_string() { text_[0] = 0; }

  const wchar_t* c_str() const { return text_; }
  wchar_t* data() { return text_; }
  static constexpr size_t capacity() { return N; }
  size_t length() const { return std::wcslen(text_); }
  bool empty() const { return text_[0] == 0; }
  void clear() { text_[0] = 0; }

 private:
  wchar_t text_[N];
};
