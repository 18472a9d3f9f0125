// Property lists: "(id=value,id,...)" texts of the platform-state lines of the configuration scripts, read into a
// sorted table, list after list.
#include <cstdint>
#include <string>

#include "dErazud/commands/platform_records.h"
#include "dErazud/game/igame.h"
#include "fuzz_support.h"
#include "uCore/vfs/storage.h"

using fuzz_support::bytes;

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  prop_table table;
  for (uint32_t id : {1u, 0x10u, 0x2Au, 0x1234u, 0xFFFFFFFFu}) table.push_back(prop_rec{id, int32_t(id * 3)});
  table.push_back(prop_rec{0x77, 0});
  vfs::istorage_ptr storage = vfs::istorage::create();
  platform_records::write_prop_list(*storage, table, 0, 1000, false);
  storage->w_string(" ");
  platform_records::write_prop_list(*storage, table, 2, 4, false);
  sink.add("two_lists", bytes(storage->data(), storage->data() + storage->size()));
  sink.add("unclosed", "xx (10=ff,3");
}

// Input: the text of a script line's arguments (cut at its first zero byte, as console text is).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  prop_table table;
  const char* cursor = text.c_str();
  // Each call reads one list and leaves the cursor behind it; a call that does not move it ends the text.
  while (*cursor) {
    const char* before = cursor;
    igame::read_prop_map(cursor, table);
    if (cursor == before) break;
  }
  return 0;
}
