// Stand-in of the localisation string tables: a table keeps the name and size of the file it was loaded from and has
// no texts, no font of its own and no font corrections. Localised keys read from a table that tests fill.
#include <map>
#include <mutex>
#include <string>

#include "dErazud/localization/locale.h"
#include "dErazud/localization/string_table.h"
#include "dErazud/standins/locale_standin.h"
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

// ---- localised keys ----

namespace {

std::mutex texts_mutex;                      // guards `texts`
std::map<std::string, std::string> texts;  // key -> localised text

}  // namespace

void standins::locale_text(const str_shared& key, const str_shared& text) {
  std::lock_guard<std::mutex> guard(texts_mutex);
  const std::string k = key.c_str() ? key.c_str() : "";
  if (text.size() == 0)
    texts.erase(k);
  else
    texts[k] = text.c_str();
}

void standins::locale_clear() {
  std::lock_guard<std::mutex> guard(texts_mutex);
  texts.clear();
}

str_shared locale::value() const {
  standins::called("locale.value");
  if (looked_up_) return cached_;
  const std::string k = key.c_str() ? key.c_str() : "";
  {
    std::lock_guard<std::mutex> guard(texts_mutex);
    auto found = texts.find(k);
    cached_ = str_shared(found == texts.end() ? k.c_str() : found->second.c_str());
  }
  looked_up_ = true;
  return cached_;
}
