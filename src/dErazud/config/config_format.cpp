// The package form, the edition package's scrambling and the language records: what the engine's lookups and the
// writers share.
#include <cstring>

#include "dErazud/config/config_package.h"
#include "uCore/archive/archive.h"
#include "uCore/compression/crc32.h"
#include "uCore/log/log.h"
#include "uCore/memory/u_memory.h"
#include "uCore/strings/sz_helpers.h"

// ---- records ----

void user_data_rec::load(archive& a) {
  a.r_stringz(0, "name", name, str_shared::st_string);
  a.r_u32(0, "id", id);
}

void user_data_rec::save(archive& a) const {
  a.w_stringz(0, "name", name);
  a.w_u32(0, "id", id);
}

void language_type_rec::load(archive& a) {
  user_data_rec::load(a);
  a.r_stringz(0, "locale", locale, str_shared::st_string);
  bool bits[2] = {false, false};
  a.r_bool8(0, "props", bits, 2);
  props = static_cast<uint8_t>((bits[0] ? prop_text : 0) | (bits[1] ? prop_voice : 0));
}

void language_type_rec::save(archive& a) const {
  user_data_rec::save(a);
  a.w_stringz(0, "locale", locale);
  const bool8_item items[2] = {{0, "text", nullptr, text()}, {0, "voice", nullptr, voice()}};
  a.w_bool8(0, items, 2);
}

// ---- the package form ----

namespace config_package {

namespace {

// A chunk's data; it keeps the package it lies in alive.
class chunk_reader final : public vfs::ireader {
 public:
  chunk_reader(vfs::ireader* package, const uint8_t* data, uint32_t size) : ireader(data, size), package_(package) {}

 private:
  vfs::ireader_ptr package_;
};

}  // namespace

uint32_t chunk_id(const char* path) {
  if (!path || !*path) return 0;
  const size_t length = std::strlen(path);
  char small[260];
  char* copy = length < sizeof(small) ? small
                                      : static_cast<char*>(memory()->main_realloc(nullptr, length + 1, 1,
                                                                                   "config_package::chunk_id", false));
  if (!copy) return 0;
  sz_lower_ascii(copy, path, length + 1);
  const uint32_t id = compression::crc32(copy, length);
  if (copy != small) memory()->main_realloc(copy, 0, 1, "config_package::chunk_id", false);
  return id;
}

uint32_t chunk_id_as_given(const char* name) { return name && *name ? compression::crc32(name, std::strlen(name)) : 0; }

vfs::ireader_ptr find_chunk(vfs::ireader* package, uint32_t id) {
  if (!package) return nullptr;
  // A view of our own: lookups run on many threads and must not move the package's position.
  vfs::reader_base view(package->data(), package->length());
  const uint32_t size = view.chunk_find(id);
  if (size == 0) return nullptr;
  return vfs::ireader_ptr(new chunk_reader(package, view.pointer(), size));
}

vfs::ireader_ptr unscramble_sku(const vfs::ireader& file, const char* path) {
  if (file.length() < sku_header_size) return nullptr;
  const uint8_t key = file.data()[0];
  const uint32_t size = file.length() - sku_header_size;
  void* buffer = xmem_realloc(nullptr, size ? size : 1, 64, "sku_cfg");
  if (!buffer) {
    log_printf("config: no memory for the edition package '%s' (%u bytes)", path, size);
    return nullptr;
  }
  const uint8_t* from = file.data() + sku_header_size;
  uint8_t* to = static_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; i < size; ++i) to[i] = static_cast<uint8_t>(from[i] ^ key);
  return vfs::autofree_reader::create(buffer, size);
}

language_type_rec builtin_language() {
  language_type_rec rec;
  rec.name = str_shared("en");
  rec.id = 1;
  rec.locale = str_shared("en_US");
  rec.props = language_type_rec::prop_text | language_type_rec::prop_voice;
  return rec;
}

}  // namespace config_package

