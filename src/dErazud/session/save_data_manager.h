// The user's save storage: where saves, the user script and the profile script live.
//
// The session service holds the save data manager of the signed-in user (`game_service::save_manager()`, a reference
// taken under the service's lock); it is null before a user has signed in. Files of the storage are read whole through
// `read_file` and written by a `save_content_wi`, a streaming work item that carries a storage of bytes to the file:
// queued on the streaming server it writes on a streaming thread, `save(0)` writes it at once on the calling thread.
// A write never leaves a half file behind: the bytes go to a temporary file in the same folder that then replaces the
// old file in one step.
//
// Names are plain file names inside the storage: a name with a folder part ('/', '\\', "..", a drive or an absolute
// path) is refused by every operation here.
//
// Threads: `read_file` and `check_file` may be called from any thread; the ready flag is read anywhere and written by
// the manager. A work item is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>

#include "uCore/gtl/intrusive_ptr.h"
#include "uCore/streaming/streaming_server.h"
#include "uCore/strings/str_shared.h"

namespace vfs {
class ireader;
class istorage;
}  // namespace vfs

// True for a plain file name that stays inside the folder it is joined to: not empty, no '/', '\\' or ':', no "..",
// not "." and at most `max_length` characters.
bool save_file_name_plain(const char* name, size_t max_length = 255);

class save_data_manager : public gtl::intrusive_base {
 public:
  virtual ~save_data_manager() = default;
  // Nonzero when the storage holds the named file; `size` receives its size, `path` (optional) its OS path and
  // `time` (optional) its modification time.
  virtual int check_file(const str_shared& name, int& size, str_shared* path, long* time) const = 0;
  // The whole file as a reader, or null when it is absent or the name is refused. `kind` tells what the file is for
  // (2 the user script, 4 the profile script); `folder` is a sub-folder of the storage, or null.
  virtual gtl::intrusive_ptr<vfs::ireader> read_file(const char* name, unsigned kind, const char* folder) = 0;
  // The OS folder the storage's files are written to (copied into `out`); false when there is none.
  virtual bool folder(char* out, size_t size) const = 0;

  // Set once the manager can write; configuration scripts are not saved while it is clear.
  std::atomic<uint8_t> ready{0};
  // The current game slot.
  std::atomic<uint16_t> game_slot{0};
  // Set with `ready` when the user's profile storage failed; saves cannot be read then.
  std::atomic<uint8_t> profile_error{0};
  bool failed() const { return ready.load(std::memory_order_acquire) && profile_error.load(std::memory_order_acquire); }
  // Deletes the saves whose kind bits match `kinds`; this platform's storage keeps no typed saves.
  virtual void delete_saves(unsigned kinds) { (void)kinds; }
};

// The save storage of this platform: files in the user's data folder. Null when no data folder is known.
gtl::intrusive_ptr<save_data_manager> create_desktop_save_data_manager();

// Writes a storage of bytes to a file of the user's save storage.
class save_content_wi : public streaming::wi {
 public:
  static constexpr size_t title_capacity = 64;

  // `file` is the file name (a plain name; null writes nothing), `title` the text shown while it is written.
  save_content_wi(const str_shared& file, const gtl::intrusive_ptr<vfs::istorage>& data, const wchar_t* title);
  ~save_content_wi() override;

  // Writes at once on the calling thread: 1 when the file was replaced, 0 when nothing was written (the old file,
  // if any, is left as it was). `flags` plays no part on this platform.
  int save(int flags);

  // As a streaming item the file is written on the process stage.
  void _download() override {}
  void _decompress() override {}
  bool need_ooo_process() override { return true; }
  void process() override { save(0); }

  str_shared file_name;
  gtl::intrusive_ptr<vfs::istorage> data;
  wchar_t title[title_capacity] = {};
  // Set by whoever locked the storage icon for this item; the item unlocks it once, when it writes or goes.
  bool icon_locked = false;
  // Set once the item has written (or failed to write) its file; it writes only once.
  bool done = false;
  // The result of the write: 1 written, 0 not.
  int result = 0;
};
