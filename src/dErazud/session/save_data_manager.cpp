#include "dErazud/session/save_data_manager.h"

#include <cstring>

bool save_file_name_plain(const char* name, size_t max_length) {
  if (!name || !name[0]) return false;
  const size_t length = strnlen(name, max_length + 1);
  if (length > max_length) return false;
  if (std::strcmp(name, ".") == 0) return false;
  if (std::strstr(name, "..")) return false;
  return std::strpbrk(name, "/\\:") == nullptr;
}
