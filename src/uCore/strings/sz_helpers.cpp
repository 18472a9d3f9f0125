#include "uCore/strings/sz_helpers.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "uCore/memory/u_memory.h"

namespace {

// Appends to a caller's buffer of `size` bytes, keeping room for the terminator and dropping what does not fit.
template <class C>
class bounded_writer {
 public:
  bounded_writer(C* out, size_t size) : out_(out), size_(out ? size : 0) {}

  bool full() const { return size_ == 0 || pos_ + 1 >= size_; }
  void put(C c) {
    if (!full()) out_[pos_++] = c;
  }
  void put(const C* text, size_t n) {
    if (full() || !text) return;
    const size_t room = size_ - 1 - pos_;
    if (n > room) n = room;
    std::memmove(out_ + pos_, text, n * sizeof(C));
    pos_ += n;
  }
  C* finish() {
    if (size_) out_[pos_] = 0;
    return out_;
  }

 private:
  C* out_;
  size_t size_;
  size_t pos_ = 0;
};

size_t text_length(const char* text) { return text ? std::strlen(text) : 0; }

void put_text(bounded_writer<char>& w, const char* text) { w.put(text, text_length(text)); }

// Copies n characters into a buffer of `size` bytes, cut at size - 1 and terminated.
void copy_span(char* out, size_t size, const char* text, size_t n) {
  bounded_writer<char> w(out, size);
  w.put(text, n);
  w.finish();
}

bool leading_space(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}
bool trailing_space(char c) { return static_cast<unsigned char>(c) <= 32; }

void trim_span(const char*& start, size_t& length) {
  while (length && leading_space(*start)) {
    ++start;
    --length;
  }
  while (length && trailing_space(start[length - 1])) --length;
}

// End of the item that starts at p: the next separator or the terminator.
const char* item_end(const char* p, char sep) { return strchrnul(p, sep); }

// Item i of the text. An item exists when its first character is not the terminator, which matches sz_item_count:
// the empty rest after a final separator is not an item.
bool item_span(const char* text, int i, char sep, const char*& start, size_t& length) {
  if (!text || i < 0) return false;
  const char* p = text;
  for (int k = 0; k < i; ++k) {
    p = item_end(p, sep);
    if (!*p) return false;
    ++p;
  }
  if (!*p) return false;
  start = p;
  length = static_cast<size_t>(item_end(p, sep) - p);
  return true;
}

// End of the run of `count` items that starts with the item at `start` (fewer when the list ends first).
const char* items_end(const char* start, size_t length, int count, char sep) {
  const char* end = start + length;
  for (int k = 1; k < count; ++k) {
    if (*end != sep || end[1] == 0) break;
    end = item_end(end + 1, sep);
  }
  return end;
}

// The length of a text held in a buffer of `size` bytes; a text without a terminator inside the buffer is cut there.
size_t bounded_length(char* text, size_t size) {
  size_t length = strnlen(text, size);
  if (length >= size) {
    length = size - 1;
    text[length] = 0;
  }
  return length;
}

// Replaces text[pos, pos + m) by the replacement in a buffer of `size` bytes holding `length` characters.
void replace_at(char* text, size_t size, size_t length, size_t pos, size_t m, const char* replacement) {
  const size_t r = text_length(replacement);
  const size_t limit = size - 1;
  const size_t tail = length - pos - m;
  if (pos + r < limit) {
    const size_t keep = tail < limit - pos - r ? tail : limit - pos - r;
    std::memmove(text + pos + r, text + pos + m, keep);
  }
  if (r) std::memmove(text + pos, replacement, r < limit - pos ? r : limit - pos);
  const size_t result = length - m + r;
  text[result < limit ? result : limit] = 0;
}

// 10^k in double; exact for the exponents a float can reach in plain form.
double power10(int k) { return k >= 0 ? std::pow(10.0, k) : 1.0 / std::pow(10.0, -k); }

}  // namespace

namespace timing {

uint64_t system_time() { return static_cast<uint64_t>(std::time(nullptr)); }

void to_local(uint64_t, tm&) {}

}  // namespace timing

// ---- formatting and conversion ----

char* sz_printf(char* buffer, size_t size, const char* format, ...) {
  if (!buffer || size == 0) return buffer;
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, size - 1, format ? format : "", args);
  va_end(args);
  buffer[size - 1] = 0;
  return buffer;
}

char* sz_wc2mb(char* out, size_t size, const wchar_t* wide, size_t max, int) {
  if (!out || size == 0) return out;
  out[0] = 0;
  if (!wide) return out;
  const size_t limit = max < size - 1 ? max : size - 1;
  std::mbstate_t state{};
  const wchar_t* source = wide;
  const size_t n = std::wcsrtombs(out, &source, limit, &state);
  if (n == static_cast<size_t>(-1)) {
    out[0] = 0;
    return out;
  }
  out[n] = 0;
  return out;
}

size_t sz_mb2wc(wchar_t* out, size_t max, const char* text, size_t length, int) {
  if (!out || max == 0) return 0;
  out[0] = 0;
  if (!text) return 0;
  std::mbstate_t state{};
  const char* source = text;
  // Never hand the converter more bytes than the text holds.
  const size_t n = mbsnrtowcs(out, &source, strnlen(text, length), max - 1, &state);
  if (n == static_cast<size_t>(-1)) {
    out[0] = 0;
    return 0;
  }
  out[n] = 0;
  return n;
}

char* sz_timestamp(char* buffer, size_t size) {
  if (!buffer || size == 0) return buffer;
  const time_t now = std::time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  std::snprintf(buffer, size, "%04d-%02d-%02d_%02d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  return buffer;
}

char* sz_ftoa(char* buffer, size_t size, float value, float precision) {
  bounded_writer<char> w(buffer, size);
  if (std::isnan(value)) {
    put_text(w, "nan");
    return w.finish();
  }
  if (std::isinf(value)) {
    put_text(w, value < 0 ? "-inf" : "+inf");
    return w.finish();
  }
  if (value == 0) {
    w.put('0');
    return w.finish();
  }
  const bool negative = value < 0;
  if (negative) w.put('-');
  const double magnitude = std::fabs(static_cast<double>(value));

  // f: the power of ten with 10^f <= magnitude < 10^(f + 1); e: log10 of the magnitude truncated toward zero.
  int f = static_cast<int>(std::floor(std::log10(magnitude)));
  if (magnitude < power10(f))
    --f;
  else if (magnitude >= power10(f + 1))
    ++f;
  const int e = (f >= 0 || magnitude == power10(f)) ? f : f + 1;
  const bool scientific = e > 13 || e < -8 || (negative && e > 8);

  // Digits from the highest position down, each the floor of the remainder over the position's power of ten.
  double remainder;
  int pos;
  if (scientific) {
    // Divide by the power of ten as a float holds it, so that a value that is itself a float power of ten leaves
    // no remainder.
    remainder = magnitude / static_cast<double>(static_cast<float>(power10(f)));
    pos = 0;
  } else {
    remainder = magnitude;
    pos = e > 0 ? e : 0;
  }
  auto put_digit = [&w](double digit) {
    digit = digit < 0 ? 0 : (digit > 9 ? 9 : digit);
    w.put(static_cast<char>('0' + static_cast<int>(digit)));
    return digit;
  };
  for (; pos > 0; --pos) {
    const double unit = power10(pos);
    remainder -= put_digit(std::floor(remainder / unit)) * unit;
    if (remainder < 0) remainder = 0;
  }
  remainder -= put_digit(std::floor(remainder));
  if (remainder > 0) w.put('.');
  // Below position 0 the remainder is kept in units of the current position (scaled by ten per digit), which keeps
  // the digits of short decimal fractions exact.
  const double limit = static_cast<double>(precision);
  for (int k = 0; remainder / power10(k) > limit;) {
    // A precision at or below zero would never end the digits: stop where a float has none left.
    if (++k > 48 || w.full()) break;
    remainder *= 10;
    remainder -= put_digit(std::floor(remainder));
    if (remainder < 0) remainder = 0;
  }

  if (scientific) {
    w.put('e');
    w.put(f < 0 ? '-' : '+');
    char digits[16];
    const int n = std::snprintf(digits, sizeof(digits), "%d", f < 0 ? -f : f);
    w.put(digits, static_cast<size_t>(n));
  }
  return w.finish();
}

char* sz_num_commas(int64_t value, char* buffer, size_t size) {
  char reversed[40];
  size_t n = 0;
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  int group = 0;
  do {
    if (group == 3) {
      reversed[n++] = ',';
      group = 0;
    }
    reversed[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
    ++group;
  } while (magnitude);
  if (value < 0) reversed[n++] = '-';
  bounded_writer<char> w(buffer, size);
  while (n) w.put(reversed[--n]);
  return w.finish();
}

// ---- plain texts ----

const char* sz_strstr_rev(const char* text, const char* pattern) {
  if (!text || !pattern || !*text || !*pattern) return nullptr;
  const size_t tl = std::strlen(text);
  const size_t pl = std::strlen(pattern);
  if (pl > tl) return nullptr;
  for (const char* p = text + (tl - pl);; --p) {
    if (std::memcmp(p, pattern, pl) == 0) return p;
    if (p == text) return nullptr;
  }
}

char* sz_dup(const char* text) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(memory()->main_realloc(nullptr, n, 1, "sz_dup", false));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

void sz_append(char*& cursor, size_t& remaining, const char* text) {
  if (remaining == 0 || !cursor) return;
  const size_t length = text_length(text);
  const size_t n = length < remaining - 1 ? length : remaining - 1;
  if (n) std::memmove(cursor, text, n);
  cursor[n] = 0;
  cursor += n;
  remaining = n == length ? remaining - length : 0;
}

char* sz_trim_left(char* text) {
  if (!text) return text;
  size_t i = 0;
  while (leading_space(text[i])) ++i;
  if (i) std::memmove(text, text + i, std::strlen(text + i) + 1);
  return text;
}

char* sz_trim_right(char* text) {
  if (!text) return text;
  size_t n = std::strlen(text);
  while (n && trailing_space(text[n - 1])) --n;
  text[n] = 0;
  return text;
}

char* sz_trim(char* text) { return sz_trim_left(sz_trim_right(text)); }

bool sz_is_trimmed(const char* text) {
  if (!text || !*text) return true;
  return !leading_space(text[0]) && !trailing_space(text[std::strlen(text) - 1]);
}

char* sz_change_symbol(char* text, char from, char to) {
  if (!text) return text;
  for (char* p = text; *p; ++p)
    if (*p == from) *p = to;
  return text;
}

char* sz_lower_ascii(char* text) {
  if (!text) return text;
  for (char* p = text; *p; ++p) *p = sz_lower_ascii(*p);
  return text;
}

void sz_lower_ascii(char* out, const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) out[i] = sz_lower_ascii(text[i]);
}

int sz_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool sz_wildcard_match(const char* pattern, const char* text) {
  // Greedy, with one backtrack point: the latest '*' seen.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*text) {
    if (*pattern == '*') {
      star = pattern++;
      resume = text;
    } else if (*pattern == '?' || *pattern == *text) {
      ++pattern;
      ++text;
    } else if (star) {
      pattern = star + 1;
      text = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

char* sz_replace_n(char* text, size_t size, size_t n, const char* replacement) {
  if (!text || size == 0) return text;
  const size_t length = bounded_length(text, size);
  replace_at(text, size, length, 0, n < length ? n : length, replacement);
  return text;
}

char* sz_replace_first(char* text, size_t size, const char* pattern, const char* replacement) {
  if (!text || size == 0 || !pattern || !*pattern) return nullptr;
  const size_t length = bounded_length(text, size);
  const char* found = std::strstr(text, pattern);
  if (!found) return nullptr;
  replace_at(text, size, length, static_cast<size_t>(found - text), std::strlen(pattern), replacement);
  return text;
}

char* sz_replace_last(char* text, size_t size, const char* pattern, const char* replacement) {
  if (!text || size == 0) return text;
  const size_t length = bounded_length(text, size);
  const char* found = sz_strstr_rev(text, pattern);
  if (found) replace_at(text, size, length, static_cast<size_t>(found - text), std::strlen(pattern), replacement);
  return text;
}

char* sz_replace_str(char* out, size_t size, const char* text, const char* pattern, const char* replacement) {
  bounded_writer<char> w(out, size);
  if (text) {
    const size_t pl = text_length(pattern);
    const size_t rl = text_length(replacement);
    const char* p = text;
    if (pl) {
      while (const char* found = std::strstr(p, pattern)) {
        w.put(p, static_cast<size_t>(found - p));
        w.put(replacement, rl);
        p = found + pl;
        if (w.full()) break;
      }
    }
    put_text(w, p);
  }
  return w.finish();
}

wchar_t* wsz_replace(const wchar_t* text, wchar_t* out, size_t size, const wchar_t* pattern,
                     const wchar_t* replacement) {
  bounded_writer<wchar_t> w(out, size);
  if (text) {
    const size_t pl = pattern ? std::wcslen(pattern) : 0;
    const size_t rl = replacement ? std::wcslen(replacement) : 0;
    const wchar_t* p = text;
    if (pl) {
      while (const wchar_t* found = std::wcsstr(p, pattern)) {
        w.put(p, static_cast<size_t>(found - p));
        w.put(replacement, rl);
        p = found + pl;
        if (w.full()) break;
      }
    }
    w.put(p, std::wcslen(p));
  }
  return w.finish();
}

// ---- item lists ----

int sz_item_count(const char* text, char sep) {
  if (!text || !*text) return 0;
  int separators = 0;
  const char* rest = text;
  for (const char* p = text; *p; ++p) {
    if (*p == sep) {
      ++separators;
      rest = p + 1;
    }
  }
  return separators + (*rest ? 1 : 0);
}

const char* sz_item_pos(const char* text, int i, char sep) {
  const char* start;
  size_t length;
  return item_span(text, i, sep, start, length) ? start : nullptr;
}

char* sz_item(const char* text, int i, char* out, size_t size, char sep, const char* default_text, bool trim) {
  const char* start;
  size_t length;
  if (!item_span(text, i, sep, start, length)) {
    start = default_text ? default_text : "";
    length = std::strlen(start);
  }
  if (trim) trim_span(start, length);
  copy_span(out, size, start, length);
  return out;
}

char* sz_copy_first(const char* text, char* out, size_t size, char sep) {
  return sz_item(text, 0, out, size, sep, "", false);
}

char* sz_items(const char* text, int first, int count, char* out, size_t size, char sep) {
  copy_span(out, size, "", 0);
  const char* start;
  size_t length;
  if (count <= 0 || !item_span(text, first, sep, start, length)) return nullptr;
  copy_span(out, size, start, static_cast<size_t>(items_end(start, length, count, sep) - start));
  return out;
}

const char* sz_items(const char* text, int first, int count, u_string& out, char sep) {
  out.clear();
  const char* start;
  size_t length;
  if (count <= 0 || !item_span(text, first, sep, start, length)) return nullptr;
  out.assign(start, static_cast<size_t>(items_end(start, length, count, sep) - start));
  return out.c_str();
}

char* sz_replace_item(const char* text, int i, const char* replacement, char* out, size_t size, char sep) {
  bounded_writer<char> w(out, size);
  const char* start;
  size_t length;
  if (item_span(text, i, sep, start, length)) {
    w.put(text, static_cast<size_t>(start - text));
    put_text(w, replacement);
    put_text(w, start + length);
  } else {
    put_text(w, text);
  }
  return w.finish();
}

char* sz_replace_items(const char* text, int first, int last, const char* replacement, char* out, size_t size,
                       char sep) {
  bounded_writer<char> w(out, size);
  const char* start;
  size_t length;
  if (last >= first && item_span(text, first, sep, start, length)) {
    const char* end = items_end(start, length, last - first + 1, sep);
    w.put(text, static_cast<size_t>(start - text));
    put_text(w, replacement);
    put_text(w, end);
  } else {
    put_text(w, text);
  }
  return w.finish();
}

namespace {

// The item at the cursor, trimmed on request; moves the cursor behind it. False once the rest is empty.
bool next_item(const char*& cursor, char sep, bool trim, const char*& start, size_t& length) {
  if (!cursor || !*cursor) return false;
  start = cursor;
  const char* end = item_end(cursor, sep);
  length = static_cast<size_t>(end - start);
  cursor = *end ? end + 1 : end;
  if (trim) trim_span(start, length);
  return true;
}

}  // namespace

char* sz_item_it(const char*& cursor, char sep, char* out, size_t size, bool trim) {
  const char* start;
  size_t length;
  if (!next_item(cursor, sep, trim, start, length)) return nullptr;
  copy_span(out, size, start, length);
  return out;
}

const char* sz_item_it(const char*& cursor, char sep, u_string& out, bool trim) {
  const char* start;
  size_t length;
  if (!next_item(cursor, sep, trim, start, length)) return nullptr;
  out.assign(start, length);
  return out.c_str();
}

const char* sz_item_it(const char*& cursor, char sep, str_shared& out, bool trim) {
  const char* start;
  size_t length;
  if (!next_item(cursor, sep, trim, start, length)) return nullptr;
  const u_string item(start, length);
  out = str_shared(item.c_str());
  return out.c_str();
}

int sz_parse_item(const char* text, const u_token* tokens) {
  if (!text || !tokens) return -1;
  for (const u_token* t = tokens; t->name; ++t)
    if (std::strcmp(t->name, text) == 0) return t->id;
  return -1;
}

int sz_parse_item(const char* text, int i, const u_token* tokens) {
  const char* start;
  size_t length;
  if (!tokens || !item_span(text, i, ',', start, length)) return -1;
  for (const u_token* t = tokens; t->name; ++t)
    if (std::strncmp(t->name, start, length) == 0 && t->name[length] == 0) return t->id;
  return -1;
}

// ---- lists ----

void sz_stream_to_list(u_vector32<u_string>& list, const char* text, char sep) {
  const int count = sz_item_count(text, sep);
  if (!list.resize(static_cast<size_t>(count))) return;
  const char* cursor = text;
  for (int i = 0; i < count; ++i) {
    sz_item_it(cursor, sep, list[static_cast<size_t>(i)], false);
    list[static_cast<size_t>(i)].trim();
  }
}

void sz_stream_to_list(u_vector16<char*>& list, char* text, char sep) {
  list.clear();
  if (!text || !*text || !list.push_back(text)) return;
  for (char* p = text; *p; ++p) {
    if (*p != sep) continue;
    if (!list.push_back(p + 1)) break;
    *p = 0;
  }
}

// ---- paths ----

u_string sz_replace_file_ext(const char* path, const char* ext) {
  u_string result;
  if (path) {
    const char* dot = std::strrchr(path, '.');
    result.assign(path, dot ? static_cast<size_t>(dot - path) : std::strlen(path));
  }
  result.append(ext);
  return result;
}

void sz_splitpath(const char* path, char* drive, size_t drive_size, char* dir, size_t dir_size, char* name,
                  size_t name_size, char* ext, size_t ext_size) {
  struct part {
    char* buffer;
    size_t size;
    const char* start;
    size_t length;
  };
  part parts[4] = {
      {drive, drive_size, "", 0}, {dir, dir_size, "", 0}, {name, name_size, "", 0}, {ext, ext_size, "", 0}};
  auto empty_all = [&parts] {
    for (part& p : parts)
      if (p.buffer && p.size) p.buffer[0] = 0;
  };

  bool valid = path != nullptr;
  for (const part& p : parts)
    if ((p.buffer == nullptr) != (p.size == 0)) valid = false;
  if (!valid) return empty_all();

  const char* rest = path;
  if (path[0] && path[1] == ':') {
    if (drive && drive_size < 3) return empty_all();
    parts[0].start = path;
    parts[0].length = 2;
    rest = path + 2;
  }
  const char* name_start = rest;
  for (const char* p = rest; *p; ++p)
    if (*p == '\\' || *p == '/') name_start = p + 1;
  const char* end = name_start + std::strlen(name_start);
  const char* dot = std::strrchr(name_start, '.');
  parts[1] = {dir, dir_size, rest, static_cast<size_t>(name_start - rest)};
  parts[2] = {name, name_size, name_start, static_cast<size_t>((dot ? dot : end) - name_start)};
  if (dot) parts[3] = {ext, ext_size, dot, static_cast<size_t>(end - dot)};

  for (const part& p : parts)
    if (p.buffer && p.length + 1 > p.size) return empty_all();
  for (const part& p : parts)
    if (p.buffer) copy_span(p.buffer, p.size, p.start, p.length);
}

char* sz_display_path(char* out, size_t size, const char* path, size_t max, char sep) {
  bounded_writer<char> w(out, size);
  if (!path) return w.finish();
  const size_t length = std::strlen(path);
  if (length <= max) {
    w.put(path, length);
    return w.finish();
  }
  if (max <= 3) {
    w.put("...", max);
    return w.finish();
  }
  const size_t room = max - 3;
  const char* tail = sep ? std::strrchr(path, sep) : nullptr;
  size_t tail_length = tail ? length - static_cast<size_t>(tail - path) : 0;
  if (tail_length > room) {
    tail = path + (length - room);
    tail_length = room;
  }
  w.put(path, room - tail_length);
  w.put("...", 3);
  w.put(tail, tail_length);
  return w.finish();
}
