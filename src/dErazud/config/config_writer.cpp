// Writers of the configuration package form and of the language table.
#include "dErazud/config/config_writer.h"

#include <cstdio>
#include <cstring>

#include "uCore/archive/archive.h"

namespace config_package {

void package_writer::add(const char* path, const void* data, uint32_t size) { add_id(chunk_id(path), data, size); }

void package_writer::add_id(uint32_t id, const void* data, uint32_t size) {
  const uint8_t header[8] = {uint8_t(id),   uint8_t(id >> 8),   uint8_t(id >> 16),   uint8_t(id >> 24),
                             uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
  bytes_.insert(bytes_.end(), header, header + sizeof(header));
  if (size) bytes_.insert(bytes_.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
}

std::vector<uint8_t> package_writer::edition_image(uint8_t key) const {
  std::vector<uint8_t> out(sku_header_size, 0);
  out[0] = key;
  out.reserve(sku_header_size + bytes_.size());
  for (uint8_t b : bytes_) out.push_back(uint8_t(b ^ key));
  return out;
}

bool package_writer::save(const char* os_path) const { return save_file(os_path, bytes_.data(), bytes_.size()); }

bool package_writer::save_edition(const char* os_path, uint8_t key) const {
  const std::vector<uint8_t> image = edition_image(key);
  return save_file(os_path, image.data(), image.size());
}

language_type_rec language_record(const char* name, uint32_t id, const char* locale, uint8_t props) {
  language_type_rec rec;
  rec.name = str_shared(name);
  rec.id = id;
  rec.locale = str_shared(locale);
  rec.props = props;
  return rec;
}

std::vector<uint8_t> write_language_table(const language_type_rec* languages, size_t count, const char* sku_name) {
  vfs::istorage_ptr storage = vfs::istorage::create();
  if (!storage) return {};
  {
    archive_ptr a = create_archive_stream(storage.get(), archive_core::flag_flat);
    if (!a) return {};
    if (archive_array_handle array =
            a->w_array_s(0, language_array_name, "rec_%04d", static_cast<uint32_t>(count))) {
      for (size_t i = 0; i < count; ++i)
        if (archive* element = array->next()) languages[i].save(*element);
    }
    if (pool_ptr<archive> section = a->do_w_section_s(0, sku_section_name))
      section->w_stringz(0, sku_name_field, sku_name ? sku_name : "");
    if (a->error()) return {};
  }
  if (storage->failed()) return {};
  return std::vector<uint8_t>(storage->data(), storage->data() + storage->size());
}

bool save_file(const char* os_path, const void* data, size_t size) {
  std::FILE* f = std::fopen(os_path, "wb");
  if (!f) return false;
  const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && written;
}

}  // namespace config_package
