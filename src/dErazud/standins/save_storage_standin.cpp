// Stand-in of the user's save storage: files in the user's data folder, always ready; the game object's pending work
// items and its property-list reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "dErazud/engine/engine.h"
#include "dErazud/game/igame.h"
#include "dErazud/session/save_data_manager.h"
#include "dErazud/system_ui/system_ui.h"
#include "uCore/log/log.h"
#include "uCore/vfs/content_path.h"
#include "uCore/vfs/os_file.h"
#include "uCore/vfs/reader.h"
#include "uCore/vfs/ropen.h"
#include "uCore/vfs/storage.h"

namespace {

constexpr size_t path_capacity = 1024 + 260;

// folder + "/" + name into `out`; false when it does not fit or the name is not plain.
bool join(char* out, size_t size, const char* folder, const char* name) {
  if (!save_file_name_plain(name)) return false;
  const int n = std::snprintf(out, size, "%s/%s", folder, name);
  return n > 0 && static_cast<size_t>(n) < size;
}

class desktop_save_data_manager final : public save_data_manager {
 public:
  explicit desktop_save_data_manager(const char* folder) {
    std::snprintf(folder_, sizeof(folder_), "%s", folder);
    ready.store(1, std::memory_order_release);
  }

  int check_file(const str_shared& name, int& size, str_shared* path, long* time) const override {
    char full[path_capacity];
    if (!join(full, sizeof(full), folder_, name.c_str())) return 0;
    struct stat info {};
    if (::stat(full, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    size = info.st_size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(info.st_size);
    if (path) *path = str_shared(full);
    if (time) *time = static_cast<long>(info.st_mtime);
    return 1;
  }

  gtl::intrusive_ptr<vfs::ireader> read_file(const char* name, unsigned, const char* sub_folder) override {
    char base[path_capacity];
    if (sub_folder && sub_folder[0]) {
      if (!join(base, sizeof(base), folder_, sub_folder)) return nullptr;
    } else {
      std::snprintf(base, sizeof(base), "%s", folder_);
    }
    char full[path_capacity];
    if (!join(full, sizeof(full), base, name)) return nullptr;
    struct stat info {};
    if (::stat(full, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    return vfs::ropen_os(full);
  }

  bool folder(char* out, size_t size) const override {
    const int n = std::snprintf(out, size, "%s", folder_);
    return n > 0 && static_cast<size_t>(n) < size;
  }

 private:
  char folder_[path_capacity] = {};
};

// Writes all bytes to the descriptor; false on any failure.
bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

gtl::intrusive_ptr<save_data_manager> create_desktop_save_data_manager() {
  char folder[path_capacity];
  if (!vfs::user_data_folder(folder, sizeof(folder))) return nullptr;
  return gtl::intrusive_ptr<save_data_manager>(new desktop_save_data_manager(folder));
}

// ---- save-content work item ----

save_content_wi::save_content_wi(const str_shared& file, const gtl::intrusive_ptr<vfs::istorage>& data_,
                                 const wchar_t* title_)
    : file_name(file), data(data_) {
  if (title_) {
    std::wcsncpy(title, title_, title_capacity - 1);
    title[title_capacity - 1] = 0;
  }
}

save_content_wi::~save_content_wi() {
  if (icon_locked) engine.storage.lock(-1);
}

int save_content_wi::save(int) {
  if (done) return result;
  done = true;
  result = 0;
  if (icon_locked) {
    engine.storage.lock(-1);
    icon_locked = false;
  }
  if (file_name.is_null() || !data) return 0;
  const char* name = file_name.c_str();
  if (data->failed()) {
    log_printf("! save: \"%s\" was not written: its data is incomplete", name);
    return 0;
  }
  char folder[path_capacity];
  if (!vfs::user_data_folder(folder, sizeof(folder))) {
    log_printf("! save: \"%s\" was not written: there is no user data folder", name);
    return 0;
  }
  char target[path_capacity];
  char temporary[path_capacity];
  if (!join(target, sizeof(target), folder, name) ||
      std::snprintf(temporary, sizeof(temporary), "%s.tmp", target) >= static_cast<int>(sizeof(temporary))) {
    log_printf("! save: \"%s\" is not a plain file name; nothing was written", name);
    return 0;
  }
  vfs::path_build_os(target);  // the user data folder and its parents on a fresh machine
  const int fd = ::open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    log_printf("! save: \"%s\" was not written: %s", name, std::strerror(errno));
    return 0;
  }
  bool ok = write_all(fd, data->data(), data->size());
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temporary, target) != 0) {
    log_printf("! save: \"%s\" was not written: %s", name, std::strerror(errno));
    ::unlink(temporary);
    return 0;
  }
  result = 1;
  return 1;
}

// ---- the game object's pending items and property lists ----

igame::~igame() {
  for (size_t i = 0; i < pending_count_; ++i) delete pending_[i].item;
  pending_count_ = 0;
}

void igame::push_pending_wi(save_content_wi* item, int kind) {
  if (!item) return;
  save_content_wi* older = nullptr;
  bool queued = false;
  {
    threading::scoped_lock<threading::spin_lock> guard(pending_lock_);
    for (size_t i = 0; i < pending_count_ && !queued; ++i)
      if (pending_[i].kind == kind && pending_[i].item->file_name == item->file_name) {
        older = pending_[i].item;
        pending_[i].item = item;
        queued = true;
      }
    if (!queued && pending_count_ < pending_capacity) {
      pending_[pending_count_++] = pending_rec{item, kind};
      queued = true;
    }
  }
  delete older;
  if (!queued) {
    item->save(0);
    delete item;
  }
}

void igame::process_pending_wi() {
  for (;;) {
    save_content_wi* item;
    {
      threading::scoped_lock<threading::spin_lock> guard(pending_lock_);
      if (pending_count_ == 0) return;
      item = pending_[0].item;
      for (size_t i = 1; i < pending_count_; ++i) pending_[i - 1] = pending_[i];
      --pending_count_;
    }
    item->save(0);
    delete item;
  }
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A hexadecimal number of at most eight significant digits; further digits are skipped. False when none is there.
bool read_hex(const char*& p, uint32_t& out) {
  out = 0;
  int digits = 0;
  while (*p == ' ') ++p;
  for (int d; (d = hex_digit(*p)) >= 0; ++p) {
    if (digits < 8) out = (out << 4) | static_cast<uint32_t>(d);
    ++digits;
  }
  while (*p == ' ') ++p;
  return digits > 0;
}

}  // namespace

void igame::read_prop_map(const char*& cursor, prop_table& table) {
  if (!cursor) return;
  const char* p = std::strchr(cursor, '(');
  if (!p) {
    cursor += std::strlen(cursor);
    return;
  }
  ++p;
  for (;;) {
    uint32_t id = 0;
    if (!read_hex(p, id)) break;  // an empty entry (or text that is not a number) ends the list
    uint32_t value = 0;
    if (*p == '=') {
      ++p;
      read_hex(p, value);
    }
    size_t first = 0;
    size_t count = table.size();
    while (count > 0) {
      const size_t half = count / 2;
      if (table[first + half].id < id) {
        first += half + 1;
        count -= half + 1;
      } else {
        count = half;
      }
    }
    if (first < table.size() && table[first].id == id)
      table[first].value = static_cast<int32_t>(value);
    else
      table.insert(first, prop_rec{id, static_cast<int32_t>(value)});  // a full table takes no more
    if (*p != ',') break;
    ++p;
  }
  // Behind the list: past its ')', or at the end of the text when it has none.
  while (*p && *p != ')') ++p;
  if (*p == ')') ++p;
  cursor = p;
}
