// Stand-in of the localisation string tables: a table keeps the name and size of the file it was loaded from and has
// no texts, no font of its own and no font corrections.
#include "dErazud/localization/string_table.h"
#include "dErazud/standins/standins.h"
#include "uCore/vfs/reader.h"

namespace localization {

stable::stable() = default;
stable::~stable() { standins::called("localization.stable.destroyed"); }

bool stable::load(vfs::ireader* reader, const char* name) {
  standins::called("localization.stable.load");
  file_name_ = str_shared(name ? name : "");
  file_size_ = reader ? reader->length() : 0;
  return reader != nullptr;
}

}  // namespace localization
