// GUIDs: 128-bit identifiers of objects and builds, with a fixed text form and a list form.
//
// Text form: 36 lower-case hexadecimal characters "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (data1, data2, data3, data4
// bytes 0-1, data4 bytes 2-7, numbers most significant digit first); reading also accepts upper-case digits and an
// enclosing pair of braces. List form: the texts joined by ","; an empty list (or one null GUID) is written "0".
//
// `generate_guid` may be called from any thread: its generator is one process-wide state seeded from the calendar time
// once and advanced atomically, so successive GUIDs differ. The text functions touch only their arguments.
#pragma once

#include <cstddef>
#include <cstdint>

#include "uCore/containers/u_vector.h"
#include "uCore/strings/u_string.h"

struct guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];

  static const guid& zero();
  bool is_null() const;

  friend bool operator==(const guid& a, const guid& b);
  friend bool operator!=(const guid& a, const guid& b) { return !(a == b); }
};
static_assert(sizeof(guid) == 16, "guid layout");

using guid_list = u_vector16<guid>;

// Characters of the text form, without the terminator.
constexpr size_t guid_text_length = 36;

guid generate_guid();

// Writes the 36 characters and a terminator (the text needs 37 bytes); returns the text.
char* u_guid_to_string(const guid& id, char* text);
// Reads one GUID at the cursor and moves the cursor behind it. Every field must be hexadecimal over exactly its width,
// every separator present, a "{" closed by "}"; with `whole` the text must end there. On failure the cursor and the
// GUID are left unchanged. Reading stops at the text's terminator.
bool u_guid_from_string(const char*& cursor, guid& id, bool whole);

// The text form in a buffer of `size` bytes (cut at size - 1).
char* guid2str(const guid& id, char* text, size_t size);
const char* guid2str(const guid& id, u_string& text);
// The whole text must be one GUID; the last two arguments are not used.
bool str2guid(const char* text, guid& id, int unused = 0, const char* unused_text = nullptr);

// The list form in a buffer of `size` bytes. A GUID text is written only when it fits whole with its terminator; the
// writing stops at the first that does not.
char* guids2str(const guid_list& list, char* text, size_t size);
// Appends the GUIDs of a list text (a null text adds nothing): after each GUID a "," continues and anything else ends;
// a GUID that does not read ends the reading and is not added. The list is not cleared. Returns the new count.
size_t str2guids(const char* text, guid_list& list);
