// "typed_strings.bin": the typed names that the string table preloads (`str_container::load_stable`), so that an
// identifier stored in a file can be turned back into its name (`str_container::dock_crc`) from the start.
//
// The image, little-endian: a u32 that is not read (written as 0); a u32 entry count N; N entries, each a u16 whose
// low byte is the string type (the high byte is ignored) followed by the name as zero-terminated text. An empty name
// stands for the empty string. `typed_stable` holds one reference to each loaded name and at most 65,535 of them.
//
// The reader takes a byte range and never reads past it: a damaged image (shorter than its header, fewer entries than
// it announces, a name without terminator, more than 65,535 entries) keeps the names before the damage and reports
// one problem. The writer beside it builds the same image for tests and the content builder.
//
// Until core start-up and the log exist, three hooks stand for them: the command-line source (default: an empty
// command line), the content root that holds the file (default: the current folder) and the log sink (default: one
// line on stderr). Start-up installs its own; `load_stable` reads them under its lock.
//
// Threads: `load_stable` may be called from any thread (it is serialised); set the hooks at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "uCore/containers/u_vector.h"
#include "uCore/strings/str_shared.h"

// Names loaded from "typed_strings.bin"; filled once by `str_container::load_stable`.
extern u_vector16<str_shared> typed_stable;

struct typed_string_rec {
  const char* name;  // null is written as the empty name
  uint8_t type;
};

// Appends the image of `entries` to `out`.
void typed_strings_write(const typed_string_rec* entries, size_t count, std::vector<uint8_t>& out);
// Writes the image into `buffer` when it fits in `capacity` bytes; returns the size of the image either way.
size_t typed_strings_write(const typed_string_rec* entries, size_t count, void* buffer, size_t capacity);

// Interns the names of an image, each with its type, appending them to `out`. Returns null for a sound image, else
// the first problem found (the names before it are kept).
const char* typed_strings_read(const void* data, size_t size, u_vector16<str_shared>& out);

// Reads the file at `path` whole and appends its names to `out`. A missing or unreadable file adds nothing; it and a
// damaged image give one log line and false.
bool typed_strings_load(const char* path, u_vector16<str_shared>& out);

using typed_strings_text_fn = const char* (*)();
using typed_strings_log_fn = void (*)(const char* line);

// Where `load_stable` finds the command line (searched for "-identifiers"); null restores the empty command line.
void typed_strings_set_command_line(typed_strings_text_fn source);
// Folder that holds "typed_strings.bin"; null or "" is the current folder.
void typed_strings_set_content_root(const char* folder);
// Where problems are reported, one line each (without a line break); null restores stderr.
void typed_strings_set_log(typed_strings_log_fn sink);
