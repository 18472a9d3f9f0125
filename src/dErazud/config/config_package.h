// The configuration package, the edition package, the revision tables and the language records.
//
// Most data tables of the game are chunks of one package, "content\config.bin", found by the CRC-32 of the lower-cased
// path of the file that the chunk stands for. The edition package ("sku_cfg.bin" in the content root, an OS file)
// has the same form behind a 4-byte header, its body combined byte by byte with the header's first byte by
// exclusive-or; it holds the language table and what else differs between editions. The revision tables
// ("content\vs_refs.bin", "content\as_refs.bin", or "content_%02d\..." for revision N) hold the shared script and
// animation graphs of one content revision. Package form: chunks {u32 id, u32 size, data} one after another, no
// header; a lookup takes the first chunk with the id, and a chunk of size 0 counts as absent.
//
// The engine (`cengine`, engine.h) owns the open packages and the language table; the lookups are its members
// `load_config`, `load_config_sku`, `load_config_rev` and `read_config_rev`. A chunk reader keeps its package alive,
// so it stays valid after the package is closed or replaced. The writers of these forms are in config_writer.h.
//
// Threads: lookups may run on any thread; the packages are opened under a lock by the first caller.
#pragma once

#include <cstdint>

#include "uCore/strings/str_shared.h"
#include "uCore/vfs/reader.h"

class archive;

// The common head of the records of the edition's user-data tables.
struct user_data_rec {
  str_shared name;  // interned; the code used everywhere else
  uint32_t id = 0;

  // Fields "name" (stringz), "id" (u32).
  void load(archive& a);
  void save(archive& a) const;
};

// One language of the language table.
struct language_type_rec : user_data_rec {
  static constexpr uint8_t prop_text = 0x01;   // selectable for text
  static constexpr uint8_t prop_voice = 0x02;  // spoken sound exists

  str_shared locale;
  uint8_t props = 0;

  bool text() const { return (props & prop_text) != 0; }
  bool voice() const { return (props & prop_voice) != 0; }

  // The head, then "locale" (stringz) and "props" (bool8: text, voice).
  void load(archive& a);
  void save(archive& a) const;
};

namespace config_package {

inline constexpr char config_path[] = "content\\config.bin";
// The edition package, relative to the content root.
inline constexpr char sku_file_name[] = "sku_cfg.bin";
inline constexpr uint32_t sku_header_size = 4;
inline constexpr char language_table_path[] = "content\\scripts\\language_type.bin";
inline constexpr char texture_aliases_path[] = "content\\scripts\\texture_aliases_ex.bin";
inline constexpr char language_array_name[] = "language_type";
inline constexpr char sku_section_name[] = "sku_type_modifier";
inline constexpr char sku_name_field[] = "build_sku_name";
// Revision -1 is the base revision; "%02d" takes any other.
inline constexpr char base_vs_refs[] = "content\\vs_refs.bin";
inline constexpr char base_as_refs[] = "content\\as_refs.bin";
inline constexpr char revision_vs_refs[] = "content_%02d\\vs_refs.bin";
inline constexpr char revision_as_refs[] = "content_%02d\\as_refs.bin";
// No revision tables open.
inline constexpr int16_t no_revision = -2;

// The chunk id of a path: the CRC-32 of its copy with 'A' to 'Z' lower-cased (0 for an empty or null path).
uint32_t chunk_id(const char* path);
// The chunk id of a name as given.
uint32_t chunk_id_as_given(const char* name);
// The data of the first chunk with the id in a package, as a reader that holds the package; null when absent, empty
// or cut short.
vfs::ireader_ptr find_chunk(vfs::ireader* package, uint32_t id);
// The edition package's body from the file's bytes: the header's first byte undone from every later byte. Null when
// the file is shorter than its header (or memory is short: one log line naming `path`).
vfs::ireader_ptr unscramble_sku(const vfs::ireader& file, const char* path);

// The language the engine falls back on when the edition package gives no table: one language of text and voice.
language_type_rec builtin_language();

}  // namespace config_package
