// Interned strings: `str_shared`, a 4-byte handle of a reference-counted entry of the process-wide string table
// (str_container.h).
//
// While an entry lives, every equal text of the same type has the same handle, so handles compare by value, a copy is
// one atomic increment and the text is stored once. Handle 0 is the null string; the empty text has an entry of its
// own that is never freed. A handle is a handle of the string allocator (suballocator.h): the pool index in the top
// byte, the entry's offset in that pool below it.
//
// Entries of type 0 are freed lazily: a release only lowers the count, and the table's incremental collector frees an
// entry once it finds the count at 0. Typed entries (the names behind the engine's 32-bit identifiers) stay until the
// process ends.
//
// Threads: any thread may make, copy, release and read handles. An entry's text, length, CRC, type and pool never
// change while it lives; its count is atomic; its bucket link belongs to the spin word of its bucket group.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "uCore/memory/suballocator.h"

// One interned text; a block of 21 + length bytes of the string allocator, the text from byte 20.
struct str_entry_rec {
  static constexpr size_t header_size = 20;

  str_entry_rec* next;         // next entry of the same bucket; guarded by the bucket's group spin word
  std::atomic<int32_t> count;  // holders; claimed as -1 by the collector when it frees the entry
  uint32_t crc;                // CRC-32 of the text bytes (0 for the empty entry)
  uint16_t length;
  uint8_t type;
  uint8_t pool;  // pool index of the entry (the handle's top byte)

  const char* text() const { return reinterpret_cast<const char*>(this) + header_size; }
  char* text() { return reinterpret_cast<char*>(this) + header_size; }
};
static_assert(offsetof(str_entry_rec, count) == 8 && offsetof(str_entry_rec, crc) == 12 &&
                  offsetof(str_entry_rec, length) == 16 && offsetof(str_entry_rec, type) == 18 &&
                  offsetof(str_entry_rec, pool) == 19,
              "entry layout");

class str_shared {
 public:
  // Kind of an entry: 0 is an ordinary string (collected); any other value is a typed string (never collected). The
  // engine's identifier kinds use 1 (object class ids), 2 (script block class ids) and 4 (instance names).
  enum str_type : uint16_t { st_string = 0, st_class_id = 1, st_block_class_id = 2, st_name = 4 };

  static const str_shared empty;  // the null string

  constexpr str_shared() = default;
  // Null text gives the null string, "" the empty entry; otherwise the table's entry for the text and type.
  str_shared(const char* text, str_type type = st_string);  // NOLINT: texts convert to names implicitly
  str_shared(const str_shared& other) : handle_(other.handle_) { acquire(); }
  str_shared(str_shared&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}
  ~str_shared() { release(); }

  str_shared& operator=(const str_shared& other) {
    const uint32_t old = handle_;
    handle_ = other.handle_;
    acquire();
    release_handle(old);
    return *this;
  }
  str_shared& operator=(str_shared&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, 0);
    }
    return *this;
  }

  // Formats into a buffer of the needed size and interns the result with the current entry's type; an empty result
  // leaves the handle as it was.
  str_shared& sprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Lowers the count and empties the handle.
  void release() { release_handle(std::exchange(handle_, 0)); }

  const char* c_str() const { return handle_ ? entry()->text() : nullptr; }
  uint32_t size() const { return handle_ ? entry()->length : 0; }
  uint32_t crc() const { return handle_ ? entry()->crc : 0; }
  str_type type() const { return handle_ ? str_type(entry()->type) : st_string; }
  bool is_null() const { return handle_ == 0; }
  uint32_t handle() const { return handle_; }
  // The entry behind the handle, null for the null string.
  const str_entry_rec* entry() const { return handle_ ? entry_of(handle_) : nullptr; }

  friend bool operator==(const str_shared& a, const str_shared& b) { return a.handle_ == b.handle_; }
  friend bool operator<(const str_shared& a, const str_shared& b) { return a.handle_ < b.handle_; }

  // Takes over a handle whose count was already raised for this holder.
  static str_shared adopt(uint32_t handle) {
    str_shared s;
    s.handle_ = handle;
    return s;
  }

  static str_entry_rec* entry_of(uint32_t handle) {
    return reinterpret_cast<str_entry_rec*>(static_cast<char*>(g_suballocator_pools[handle >> 24]) +
                                            (handle & 0xFFFFFFu));
  }

 private:
  void acquire() const {
    if (handle_) entry_of(handle_)->count.fetch_add(1, std::memory_order_relaxed);
  }
  // The collector, not the release, frees an entry; release ordering hands the holder's reads over to it.
  static void release_handle(uint32_t handle) {
    if (handle) entry_of(handle)->count.fetch_sub(1, std::memory_order_release);
  }

  uint32_t handle_ = 0;
};

inline constinit const str_shared str_shared::empty{};

// A handle moves to another address by a byte copy (containers relocate it without touching the count).
template <class T>
struct u_relocatable;
template <>
struct u_relocatable<str_shared> : std::true_type {};
