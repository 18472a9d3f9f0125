// A class's static-data record, as an object manager reads it from the configuration package: the "version" u16,
// then the entity base's section "__edit".
#include <cstdint>

#include "dErazud/archive/u_archive.h"
#include "dErazud/object/static_data_writer.h"
#include "dErazud/object/uobject.h"
#include "fuzz_support.h"

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  uobject::static_params p;
  sink.add("defaults", write_static_data(p, 1));
  p.caption = str_shared("crate");
  p.editable = p.block_ai_los = p.collideable = true;
  p.usage_distance = 2.5f;
  sink.add("crate", write_static_data(p, 7));
}

// Input: the record's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  u_archive_ptr a = create_u_archive_stream(nullptr, vfs::reader_base(data, static_cast<uint32_t>(size)));
  if (!a) return 0;
  uint16_t version = 0;
  a->r_u16(0, "version", version);
  uobject::static_params params;
  params.load(*a);
  return 0;
}
