#include "dErazud/object/static_data_writer.h"

#include "dErazud/archive/u_archive.h"
#include "uCore/vfs/storage.h"

std::vector<uint8_t> write_static_data(const uobject::static_params& params, uint16_t version) {
  vfs::istorage_ptr storage = vfs::istorage::create();
  if (!storage) return {};
  {
    u_archive_ptr a = create_u_archive_stream(storage.get(), archive_core::flag_flat);
    if (!a) return {};
    a->w_u16(0, "version", version);
    if (u_archive_ptr section = a->do_w_section_s(0, "__edit")) params.save(*section);
    if (a->error()) return {};
  }
  if (storage->failed()) return {};
  return std::vector<uint8_t>(storage->data(), storage->data() + storage->size());
}
