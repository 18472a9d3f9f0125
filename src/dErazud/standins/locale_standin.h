// The stand-in string table behind `locale::value`: tests put key and text pairs in it; an unknown key reads as
// itself.
#pragma once

#include "uCore/strings/str_shared.h"

namespace standins {

// Sets the text of a key (an empty text removes the entry).
void locale_text(const str_shared& key, const str_shared& text);
// Empties the table.
void locale_clear();

}  // namespace standins
