// Keyed archives of the core library: a stream read through a record that walks every kind of value, both as a
// stream that begins with its flags byte and as a storage stream whose creator presets the flags.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "uCore/archive/archive.h"
#include "uCore/archive_sample.h"
#include "uCore/vfs/storage.h"

using fuzz_support::bytes;

namespace {

// Flag sets the writers make.
const uint8_t writer_flags[] = {0x10, 0x14, 0x30, 0x34, 0x00, 0x04};

bytes write_sample(uint8_t flags) {
  vfs::istorage_ptr storage = vfs::istorage::create();
  {
    archive_ptr w = create_archive_stream(storage.get(), flags);
    if (w) archive_sample::save(*w, archive_sample::make_sample());
  }
  return bytes(storage->data(), storage->data() + storage->size());
}

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  for (uint8_t flags : writer_flags) {
    char name[32];
    std::snprintf(name, sizeof(name), "sample_flags_%02x", flags);
    const bytes written = write_sample(flags);
    sink.add(name, written);
    // The same body behind preset flags, for the storage-stream reading.
    bytes preset = written;
    if (!preset.empty()) preset[0] = uint8_t(flags | archive_core::flag_preset);
    std::snprintf(name, sizeof(name), "preset_flags_%02x", flags);
    sink.add(name, preset);
  }
}

// Input: the whole of it is a stream with its flags byte; and its first byte is the preset flags of a storage stream
// over the rest.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact heap copy, so that a read past the end is an ASan report.
  bytes exact(data, data + size);
  exact.shrink_to_fit();
  {
    archive_ptr r = create_archive_stream(nullptr, vfs::reader_base(exact.data(), uint32_t(exact.size())));
    archive_sample::sample back;
    if (r) archive_sample::load(*r, back);
  }
  if (size >= 1) {
    vfs::istorage_ptr storage = vfs::istorage::create();
    if (size > 1) storage->w(data + 1, uint32_t(size - 1));
    auto r = create_archive_storage_stream<archive>(storage.get(), archive_storage_stream<archive>::mode_reading,
                                                    data[0]);
    archive_sample::sample back;
    if (r) archive_sample::load(*r, back);
  }
  return 0;
}
