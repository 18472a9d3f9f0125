// Content paths and the folders the engine reads from and writes to.
//
// Content paths are relative to the content root ("@bundle/" after the core starts) and use backslashes; OS paths
// use slashes. A path that begins with "@bundle/" names a file of the content folder: the folder given by
// "-content <dir>" on the command line (read from the raw arguments, as the core's copy of the command line is
// lower-cased), else the folder "content" beside the executable. Such a path never leaves the content folder: ".."
// components and absolute parts after the prefix are refused.
//
// Files the engine writes (saves, profiles, settings) go under the user's data folder: $XDG_DATA_HOME/KovexFendra,
// by default ~/.local/share/KovexFendra.
//
// Threads: every function may be called from any thread. The content folder is found once, on first use, and kept
// behind a lock; `set_content_folder` replaces it (tools and tests).
#pragma once

#include <cstddef>

#include "uCore/strings/sz_string.h"

namespace vfs {

// The prefix of content-folder paths.
inline constexpr const char bundle_prefix[] = "@bundle/";
inline constexpr size_t bundle_prefix_length = sizeof(bundle_prefix) - 1;
// The engine's path buffers.
using path_string = sz_string<260>;
// The folder under the user's data home that holds what the engine writes.
inline constexpr const char user_data_folder_name[] = "KovexFendra";

// out = content root + path.
void make_content_path(path_string& out, const char* path);
// out = path with every backslash turned into a slash.
void patch_os_name(path_string& out, const char* path);

// True when the path begins with "@bundle/".
bool is_bundle_path(const char* path);
// The OS path of a "@bundle/" path: the content folder, a slash and the rest with slashes. False (and `out` empty)
// for a path without the prefix, a refused path (".." component, absolute part) or one that does not fit.
bool map_bundle_path(const char* path, char* out, size_t size);

// The content folder without a trailing slash (copied into `out`); false when it does not fit.
bool content_folder(char* out, size_t size);
// Replaces the content folder (null or empty: find it again from the command line and the executable).
void set_content_folder(const char* folder);
// The content folder that a raw argument list selects: the argument after "-content", else `exe_dir` + "/content".
// Returns false when it does not fit.
bool content_folder_for(const char* const* args, size_t count, const char* exe_dir, char* out, size_t size);

// The user's data folder ($XDG_DATA_HOME or ~/.local/share, then "KovexFendra"), without a trailing slash; false when
// no home is known or it does not fit.
bool user_data_folder(char* out, size_t size);

}  // namespace vfs
