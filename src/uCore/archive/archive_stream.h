// `archive_stream<T>`: the stream of archive_core made into a concrete archive class T (`archive` here, the engine's
// `u_archive` elsewhere): T objects come from T's pool, and sections and arrays yield T objects.
//
// Pools: each T has one process-wide pool of blocks of 64 objects behind a spin lock, so archives may be made and
// released on any thread; a block is taken from the heap when the free list is empty and never given back. The
// most recently released object is the next one handed out.
//
// `create` returns an object whose count is still 0: wrap it in a pointer at once (the create_*_stream functions do).
#pragma once

#include <new>
#include <type_traits>

#include "uCore/archive/archive_array.h"
#include "uCore/archive/archive_core.h"
#include "uCore/containers/segregated_storage.h"

// The pool of one archive class (made on first use, kept until the process ends).
template <class T>
struct archive_pool {
  static constexpr size_t block_objects = 64;
  using storage_t = segregated_storage<T, block_objects, threading::spin_lock>;

  static storage_t& instance() {
    alignas(storage_t) static unsigned char memory[sizeof(storage_t)];
    static storage_t* pool = ::new (memory) storage_t();
    return *pool;
  }
};

template <class T, class B = intrusive_base_pool>
class archive_stream : public archive_core {
  static_assert(std::is_same_v<B, intrusive_base_pool>, "archives count references through intrusive_base_pool");

 public:
  using ptr = pool_ptr<T>;
  using array_ptr = archive_array_ptr<T>;

  // ---- creation: a pooled object, reset and begun ----

  // Reading `range` from its position; `reader` keeps the bytes alive (may be null when the caller does).
  static T* create(vfs::ireader* reader, const vfs::reader_base& range, archive_stable* table) {
    T* a = reserve();
    if (a) a->read_begin(reader, range, archive_stable_ptr(table));
    return a;
  }
  // Writing into `storage` with `flags`.
  static T* create(vfs::istorage* storage, uint8_t flags, archive_stable* table) {
    T* a = reserve();
    if (!a) return nullptr;
    a->set_flags(flags);
    a->write_begin(storage, archive_stable_ptr(table));
    return a;
  }
  // A child reading a section chunk of `parent`'s sub-stream `index`.
  static T* create(uint32_t index, const vfs::reader_base& chunk, T& parent, uint64_t key, const char* name) {
    T* a = reserve();
    if (a) a->read_begin(index, chunk, parent, key, name);
    return a;
  }
  // A child writing a section chunk into `storage` (the parent's when null).
  static T* create(uint32_t index, vfs::istorage* storage, T& parent, uint64_t key, const char* name) {
    T* a = reserve();
    if (a) a->write_begin(index, storage, parent, key, name);
    return a;
  }

  void destroy_me() override {
    T* self = static_cast<T*>(this);
    self->~T();
    archive_pool<T>::instance().deallocate(self);
  }

  // ---- sections ----

  // The section at the position, or null when absent: flat archives return themselves unless the sub-stream is
  // exhausted; chunk-section archives open the chunk at the position (null at the end or for a size of 0; a chunk
  // passing its sub-stream sets the error flag).
  ptr do_r_section_s(uint64_t key, const char* name);
  // Writers: the archive itself when flat, else a child writing a section chunk.
  ptr do_w_section_s(uint64_t key, const char* name, const char* caption = nullptr);

  // ---- arrays ----

  // A keyed array: a section under `name` holding the u32 count and the elements. Null when the section is absent.
  array_ptr r_array_s(uint64_t key, const char* name, const char* element_format = "rec_%04d", int flag = 0);
  // The count and elements directly in this archive.
  array_ptr r_array_i_s(uint64_t key, const char* element_format = "rec_%04d", int flag = 0);
  // `count` may be unknown_count: the number of elements visited is stored when the handle is released.
  array_ptr w_array_s(uint64_t key, const char* name, const char* element_format, uint32_t count,
                      const char* caption_format = nullptr, const char* caption = nullptr);
  array_ptr w_array_i_s(uint64_t key, uint32_t count, const char* element_format = "rec_%04d",
                        const char* caption_format = nullptr);

  // Pool blocks taken so far (diagnostics and tests).
  static size_t pool_block_count() { return archive_pool<T>::instance().block_count(); }

 private:
  static T* reserve() {
    void* slot = archive_pool<T>::instance().allocate();
    return slot ? ::new (slot) T() : nullptr;
  }
  static array_ptr make_array(ptr owner, uint64_t key, const char* name_format, const char* caption_format,
                              uint32_t count, int64_t placeholder, bool debug_names) {
    archive_array_base<T>* handle = nullptr;
    if (debug_names)
      handle = archive_array_stream<T, 1>::create();
    else
      handle = archive_array_stream<T, 0>::create();
    if (!handle) return nullptr;
    handle->init(std::move(owner), key, name_format, caption_format, count, placeholder);
    return array_ptr(handle);
  }
};

// ---- implementation ----

template <class T, class B>
pool_ptr<T> archive_stream<T, B>::do_r_section_s(uint64_t key, const char* name) {
  T* self = static_cast<T*>(this);
  if (m_flags & flag_preset) return ptr(self);
  archive_cursor& r = stream(key);
  if (m_flags & flag_flat) {
    if (r.eof()) return nullptr;
    r_debug_info_impl(key, name, "section");
    return ptr(self);
  }
  if (r.eof()) return nullptr;
  uint32_t id = 0;
  uint32_t size = 0;
  if (!r.take(id) || !r.take(size)) {
    set_error();  // a header cut short
    return nullptr;
  }
  if (size == 0) return nullptr;
  const uint8_t* data = r.take_bytes(size);
  if (!data) {
    set_error();  // the chunk passes the end of its sub-stream
    return nullptr;
  }
  return ptr(T::create(substream_index(key), vfs::reader_base(data, size), *self, key, name));
}

template <class T, class B>
pool_ptr<T> archive_stream<T, B>::do_w_section_s(uint64_t key, const char* name, const char* caption) {
  (void)caption;
  T* self = static_cast<T*>(this);
  if (!m_out) {
    write_refused();
    return nullptr;
  }
  if (m_flags & (flag_preset | flag_flat)) return ptr(self);
  return ptr(T::create(substream_index(key), m_storage.get(), *self, key, name));
}

template <class T, class B>
archive_array_ptr<T> archive_stream<T, B>::r_array_s(uint64_t key, const char* name, const char* element_format,
                                                     int flag) {
  (void)flag;
  r_debug_info_impl(key, name, "array");
  ptr section = do_r_section_s(key, name);
  if (!section) return nullptr;
  uint32_t count = 0;
  section->r_u32(key, "count", count);
  const bool debug = (section->flags() & flag_debug_names) != 0;
  return make_array(std::move(section), key, element_format, nullptr, count, -1, debug);
}

template <class T, class B>
archive_array_ptr<T> archive_stream<T, B>::r_array_i_s(uint64_t key, const char* element_format, int flag) {
  (void)flag;
  r_debug_info_impl(key, "array with no key", "array");
  uint32_t count = 0;
  r_u32(key, "count", count);
  return make_array(ptr(static_cast<T*>(this)), key, element_format, nullptr, count, -1,
                    (m_flags & flag_debug_names) != 0);
}

template <class T, class B>
archive_array_ptr<T> archive_stream<T, B>::w_array_s(uint64_t key, const char* name, const char* element_format,
                                                     uint32_t count, const char* caption_format, const char* caption) {
  ptr section = do_w_section_s(key, name, caption);
  if (!section) return nullptr;
  const int64_t placeholder = count == unknown_count ? int64_t{section->write_offset()} : -1;
  section->w_u32(key, "count", count);
  return make_array(std::move(section), key, element_format, caption_format, count, placeholder, false);
}

template <class T, class B>
archive_array_ptr<T> archive_stream<T, B>::w_array_i_s(uint64_t key, uint32_t count, const char* element_format,
                                                       const char* caption_format) {
  if (!m_out) {
    write_refused();
    return nullptr;
  }
  const int64_t placeholder = count == unknown_count ? int64_t{write_offset()} : -1;
  w_u32(key, "count", count);
  return make_array(ptr(static_cast<T*>(this)), key, element_format, caption_format, count, placeholder, false);
}
