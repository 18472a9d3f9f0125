#include "dErazud/session/save_data_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "dErazud/engine/engine.h"
#include "dErazud/system_ui/system_ui.h"
#include "uCore/log/log.h"
#include "uCore/vfs/content_path.h"
#include "uCore/vfs/os_file.h"
#include "uCore/vfs/reader.h"
#include "uCore/vfs/ropen.h"
#include "uCore/vfs/storage.h"

bool save_file_name_plain(const char* name, size_t max_length) {
  if (!name || !name[0]) return false;
  const size_t length = strnlen(name, max_length + 1);
  if (length > max_length) return false;
  if (std::strcmp(name, ".") == 0) return false;
  if (std::strstr(name, "..")) return false;
  return std::strpbrk(name, "/\\:") == nullptr;
}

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
