// Localisation string tables: `localization::stable`, the texts of one language and the font facts that go with them.
//
// A table is made empty and filled once by `load` from "content\localization\stable_<language>.lng". The engine's
// localisation-table holder (cengine::stable_holder) owns the current table and the one being loaded; it reads the
// table's font name (handed to the renderer's `reload_fonts`) and its font-correction flags.
//
// Threads: a table is filled on a streaming thread and then handed to the primary thread; it is not changed after
// `load`, so any thread may read it while its owner keeps it.
#pragma once

#include <cstdint>

#include "uCore/strings/str_shared.h"

namespace vfs {
class ireader;
}

namespace localization {

class stable {
 public:
  stable();
  ~stable();
  stable(const stable&) = delete;
  stable& operator=(const stable&) = delete;

  // Fills the table from the file's bytes; `name` is the file's content path (for log lines). A null reader leaves
  // the table empty and returns false.
  bool load(vfs::ireader* reader, const char* name);

  // The font the texts are drawn with (empty: the renderer's default).
  const str_shared& font_name() const { return font_name_; }
  bool jp_font_corrections() const { return jp_font_ != 0; }
  bool ko_font_corrections() const { return ko_font_ != 0; }
  // 1 for the CJK script kind.
  uint8_t script_kind() const { return script_kind_; }
  // Nonzero when localised signs must not be shown in this language.
  uint8_t no_localized_signs() const { return no_localized_signs_; }

  // The file the table was loaded from and its size in bytes.
  const str_shared& file_name() const { return file_name_; }
  uint32_t file_size() const { return file_size_; }

 private:
  str_shared file_name_;
  uint32_t file_size_ = 0;
  str_shared font_name_;
  uint8_t jp_font_ = 0;
  uint8_t ko_font_ = 0;
  uint8_t script_kind_ = 0;
  uint8_t no_localized_signs_ = 0;
};

}  // namespace localization
