// The language table: the edition package "sku_cfg.bin" in the content root, read by the engine's start-up into its
// sorted list of languages, text languages and edition name.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dErazud/config/config_package.h"
#include "dErazud/config/config_writer.h"
#include "dErazud/engine/engine.h"
#include "fuzz_support.h"
#include "uCore/core/u_core.h"

using config_package::language_record;
using fuzz_support::bytes;

namespace {

bytes edition(const std::vector<language_type_rec>& table, const char* sku_name, uint8_t key) {
  config_package::package_writer w;
  w.add(config_package::language_table_path,
        config_package::write_language_table(table.data(), table.size(), sku_name));
  w.add(config_package::texture_aliases_path, std::vector<uint8_t>{'t', 'x'});
  return w.edition_image(key);
}

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  const std::vector<language_type_rec> table = {
      language_record("de", 7, "de_DE", 3), language_record("en", 2, "en_US", 3),
      language_record("pl", 5, "pl_PL", 2), language_record("ru", 9, "ru_RU", 1)};
  sink.add("four_languages", edition(table, "  Collector's EDITION \t", 0xA7));
  sink.add("one_language_key_0", edition({language_record("en", 1, "en_US", 3)}, "standard", 0));
  sink.add("no_languages", edition({}, "", 0x11));
}

// Input: the edition package file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool rooted = [] {
    std::snprintf(_path_content_root, sizeof(_path_content_root), "%s", fuzz_support::scratch_folder().c_str());
    return true;
  }();
  (void)rooted;
  fuzz_support::write_file(fuzz_support::scratch_folder() + config_package::sku_file_name, data, size);
  engine.close_config();
  engine.init_languages();
  return 0;
}
