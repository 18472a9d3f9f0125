#include "uCore/archive/archive.h"

archive_ptr create_archive_stream(vfs::ireader* reader, const vfs::reader_base& range, archive_stable* table) {
  return archive_ptr(archive::create(reader, range, table));
}

archive_ptr create_archive_stream(vfs::istorage* storage, uint8_t flags, archive_stable* table) {
  return archive_ptr(archive::create(storage, flags, table));
}

archive_ptr create_archive_stream(uint32_t index, const vfs::reader_base& chunk, archive& parent, uint64_t key,
                                  const char* name) {
  return archive_ptr(archive::create(index, chunk, parent, key, name));
}

archive_ptr create_archive_stream(uint32_t index, vfs::istorage* storage, archive& parent, uint64_t key,
                                  const char* name) {
  return archive_ptr(archive::create(index, storage, parent, key, name));
}
