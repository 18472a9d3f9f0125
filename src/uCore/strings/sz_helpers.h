// Free functions over zero-terminated texts (sz_*; wsz_* for wide texts).
//
// They format into fixed buffers, walk separator-delimited item lists (the engine's usual way of keeping a small list
// in one text, such as "a,b,c" in a configuration value), trim and replace in place, split paths and format numbers.
// Item i of a list is the text between separator i - 1 and separator i; empty items are allowed, and an empty text
// after the last separator is not an item (so "a,b," holds two items).
//
// Buffers belong to the caller. Every function that takes a buffer size writes at most size - 1 characters and a
// terminating zero, cutting what does not fit; a size of 0 writes nothing. Nothing allocates except the functions that
// return a heap copy or fill a `u_string`, an interned string or a list. All functions may be called from any thread
// on buffers the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "uCore/containers/u_vector.h"
#include "uCore/strings/str_shared.h"
#include "uCore/strings/u_string.h"

// One entry of a name table; a table ends with an entry whose name is null.
struct u_token {
  const char* name;
  int id;
};

namespace timing {
// Calendar time in whole seconds since 1970.
uint64_t system_time();
// Calendar conversion hook; this build leaves the fields untouched.
void to_local(uint64_t time, tm& fields);
}  // namespace timing

// ---- formatting and conversion ----

// Formats at most size - 2 characters and stores a zero at size - 1; returns the buffer.
char* sz_printf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Wide to multibyte in the current locale: at most min(max, size - 1) bytes, no multibyte character cut; terminated.
// A text that does not convert gives the empty text.
char* sz_wc2mb(char* out, size_t size, const wchar_t* wide, size_t max, int flag);
// Multibyte to wide from at most `length` bytes of the text: at most max - 1 characters and a terminator; returns the
// number of characters written (0 when the text does not convert).
size_t sz_mb2wc(wchar_t* out, size_t max, const char* text, size_t length, int flag);
// The local time as "YYYY-MM-DD_hh-mm-ss".
char* sz_timestamp(char* buffer, size_t size);

// Float to short text: "nan", "-inf", "+inf", "0", or digits down to `precision`; scientific form ("1.5e+20") for large
// or tiny magnitudes.
char* sz_ftoa(char* buffer, size_t size, float value, float precision);
// Decimal with thousands grouped by ",", e.g. "-1,500".
char* sz_num_commas(int64_t value, char* buffer, size_t size);

// ---- plain texts ----

// The last occurrence of pattern; null when none or when either text is empty.
const char* sz_strstr_rev(const char* text, const char* pattern);
// A copy on the engine heap (free with main_realloc(p, 0, ...)); null for a null text.
char* sz_dup(const char* text);
// Writes the text at the cursor and advances it. With r = remaining: nothing for r = 0, else min(length, r - 1)
// characters and a zero; remaining becomes r - length when the whole text fitted, 0 when it was cut.
void sz_append(char*& cursor, size_t& remaining, const char* text);

// White space: codes 1 to 32 at the start, up to 32 at the end; bytes of 128 and above are never white space.
char* sz_trim(char* text);
char* sz_trim_left(char* text);
char* sz_trim_right(char* text);
// True for the empty text, else whether neither the first nor the last character is white space.
bool sz_is_trimmed(const char* text);
char* sz_change_symbol(char* text, char from, char to);

// ASCII case: only the letters 'A' to 'Z' change; every other byte, UTF-8 included, stays as it is.
inline char sz_lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Lower-cases the text in place; returns it.
char* sz_lower_ascii(char* text);
// Copies `length` characters lower-cased (zeros included, no terminator added); `out` may be `text`.
void sz_lower_ascii(char* out, const char* text, size_t length);

// The value of a hexadecimal digit (either case), or -1 for any other character.
int sz_hex_digit(char c);

// Whether the whole text matches the pattern, where '*' stands for any run of characters (none included) and '?' for
// any one character; every other character matches only itself. Linear in the text for each '*' it backtracks to.
bool sz_wildcard_match(const char* pattern, const char* text);

// In-place replacement in a buffer of `size` bytes; the result is cut at size - 1 characters.
char* sz_replace_n(char* text, size_t size, size_t n, const char* replacement);
// Null when the pattern does not occur (or is empty).
char* sz_replace_first(char* text, size_t size, const char* pattern, const char* replacement);
// Nothing changes when the pattern does not occur or either text is empty.
char* sz_replace_last(char* text, size_t size, const char* pattern, const char* replacement);
// Copies the text with every occurrence replaced; the scan goes on right behind each match.
char* sz_replace_str(char* out, size_t size, const char* text, const char* pattern, const char* replacement);
wchar_t* wsz_replace(const wchar_t* text, wchar_t* out, size_t size, const wchar_t* pattern,
                     const wchar_t* replacement);

// ---- item lists ----

// 0 for a null or empty text, else the number of separators plus one when text follows the last one.
int sz_item_count(const char* text, char sep);
// Start of item i, null when the text has no item i.
const char* sz_item_pos(const char* text, int i, char sep);
// Copies item i (or `default_text` when there is none), trimmed on request; returns out.
char* sz_item(const char* text, int i, char* out, size_t size, char sep, const char* default_text, bool trim);
char* sz_copy_first(const char* text, char* out, size_t size, char sep);
// Items first .. first + count - 1 with the separators between them; null (and an empty out) for count 0 or when item
// `first` does not exist.
char* sz_items(const char* text, int first, int count, char* out, size_t size, char sep);
const char* sz_items(const char* text, int first, int count, u_string& out, char sep);
// Copies the text with the characters of item i replaced; all separators stay; no item i copies the text unchanged.
char* sz_replace_item(const char* text, int i, const char* replacement, char* out, size_t size, char sep);
// Copies the text with items first..last and the separators between them replaced by one replacement; the separator
// ending item `last` stays. No item `first` (or last < first) copies the text unchanged.
char* sz_replace_items(const char* text, int first, int last, const char* replacement, char* out, size_t size,
                       char sep);

// Iteration: copies the item at the cursor (trimmed on request) and moves the cursor behind its separator, or to the
// end at the last item. Returns null, leaving the output alone, once the rest is empty, so a final separator adds no
// empty item.
char* sz_item_it(const char*& cursor, char sep, char* out, size_t size, bool trim);
const char* sz_item_it(const char*& cursor, char sep, u_string& out, bool trim);
// The item interned (an empty item gives the empty entry).
const char* sz_item_it(const char*& cursor, char sep, str_shared& out, bool trim);

// The id of the token named exactly `text`, else -1.
int sz_parse_item(const char* text, const u_token* tokens);
// The same for item i of a ","-separated text.
int sz_parse_item(const char* text, int i, const u_token* tokens);

// ---- lists ----

// Empties the list, then appends every item of sz_item_it, interned (stops when the list is full).
template <uint64_t max>
void sz_stream_to_list(u_vector_cap<str_shared, max>& list, const char* text, char sep, bool trim) {
  list.clear();
  str_shared item;
  while (sz_item_it(text, sep, item, trim))
    if (!list.push_back(item)) break;
}
inline void sz_stream_to_list(u_vector32<str_shared>& list, const char* text, char sep) {
  sz_stream_to_list(list, text, sep, false);
}
// Resizes the list to sz_item_count entries and fills entry i with item i, trimmed by u_string::trim. A list that
// cannot grow is left as it was.
void sz_stream_to_list(u_vector32<u_string>& list, const char* text, char sep);
// Splits in place: records the start of every item and replaces each separator by a zero (a final separator records an
// empty item). The pointers point into the text.
void sz_stream_to_list(u_vector16<char*>& list, char* text, char sep);

namespace sz_detail {
template <class It>
char* join(It first, It last, char* out, size_t size, char sep) {
  if (!out || size == 0) return out;
  out[0] = 0;
  char* cursor = out;
  size_t remaining = size;
  const char separator[2] = {sep, 0};
  for (It it = first; it != last; ++it) {
    if (it != first) sz_append(cursor, remaining, separator);
    sz_append(cursor, remaining, it->c_str());
  }
  return out;
}
}  // namespace sz_detail

// Joins the texts with the separator (a null interned string adds no text, its separator stays); returns out.
template <class A, class C, uint64_t M>
char* sz_list_to_stream(const u_vector<str_shared, A, C, M>& list, char* out, size_t size, char sep) {
  return sz_detail::join(list.begin(), list.end(), out, size, sep);
}
template <class A, class C, uint64_t M>
char* sz_list_to_stream(const u_vector<u_string, A, C, M>& list, char* out, size_t size, char sep) {
  return sz_detail::join(list.begin(), list.end(), out, size, sep);
}
// The same through a buffer of 4,096 characters.
template <uint64_t max>
u_string sz_list_to_stream(const u_vector_cap<str_shared, max>& list, char sep) {
  char buffer[4096];
  sz_list_to_stream(list, buffer, sizeof(buffer), sep);
  return u_string(buffer);
}

// ---- paths ----

// The path up to its last "." (the whole path without one) followed by ext.
u_string sz_replace_file_ext(const char* path, const char* ext);
// Splits into drive ("c:"), folder (up to and including the last "\" or "/"), name and extension (from the last "."
// behind the folder). An output may be skipped with null and size 0. A null buffer with a size, a buffer with size 0,
// a drive buffer under 3 bytes when there is a drive, or a part that does not fit makes every output empty.
void sz_splitpath(const char* path, char* drive, size_t drive_size, char* dir, size_t dir_size, char* name,
                  size_t name_size, char* ext, size_t ext_size);
// A path of at most `max` characters is copied; a longer one becomes its beginning, "..." and its end from the last
// separator on, `max` characters in all.
char* sz_display_path(char* out, size_t size, const char* path, size_t max, char sep);
