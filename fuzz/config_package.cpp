// The configuration package form: chunk lookups in the configuration package and the revision tables, and the
// edition package's header and scrambled body.
#include <cstdint>
#include <vector>

#include "dErazud/config/config_package.h"
#include "dErazud/config/config_writer.h"
#include "fuzz_support.h"

using config_package::language_record;
using fuzz_support::bytes;

namespace {

const char* const paths[] = {config_package::language_table_path, config_package::texture_aliases_path,
                             "content\\scripts\\gamedata.bin", "content\\scripts\\weapons.bin",
                             "content\\scripts\\empty.bin"};

config_package::package_writer sample_package() {
  config_package::package_writer w;
  w.add("content\\scripts\\weapons.bin", std::vector<uint8_t>{'w', '1'});
  w.add_id(config_package::chunk_id("content\\scripts\\empty.bin"), nullptr, 0);
  w.add(config_package::texture_aliases_path, std::vector<uint8_t>{'t', 'x'});
  const language_type_rec table[] = {language_record("en", 2, "en_US", 3), language_record("de", 7, "de_DE", 1)};
  w.add(config_package::language_table_path, config_package::write_language_table(table, 2, "standard"));
  w.add_id(config_package::chunk_id_as_given("content\\scripts\\vs\\Door.vs"), "vs", 2);
  return w;
}

}  // namespace

ENGINE_FUZZ_SEEDS(write_seeds)

void write_seeds(fuzz_support::seed_sink& sink) {
  const config_package::package_writer w = sample_package();
  sink.add("package", w.bytes());
  sink.add("edition", w.edition_image(0xA7));
  sink.add("edition_key_0", w.edition_image(0));
}

// Input: a package body, looked up as it is and, as an edition file, after unscrambling.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bytes exact(data, data + size);
  exact.shrink_to_fit();
  vfs::ireader_ptr package = vfs::ireader::create(exact.data(), uint32_t(exact.size()));
  for (const char* path : paths) {
    if (vfs::ireader_ptr chunk = config_package::find_chunk(package.get(), config_package::chunk_id(path))) {
      volatile uint8_t sum = 0;
      for (uint32_t i = 0; i < chunk->length(); ++i) sum = uint8_t(sum + chunk->data()[i]);
    }
  }
  config_package::find_chunk(package.get(), config_package::chunk_id_as_given("content\\scripts\\vs\\Door.vs"));
  if (vfs::ireader_ptr body = config_package::unscramble_sku(*package, "fuzz input"))
    for (const char* path : paths) config_package::find_chunk(body.get(), config_package::chunk_id(path));
  return 0;
}
