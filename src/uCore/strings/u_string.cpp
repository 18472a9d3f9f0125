#include "uCore/strings/u_string.h"

#include "uCore/memory/u_memory.h"

namespace u_string_detail {

char* heap_take(size_t size) { return static_cast<char*>(memory()->main_realloc(nullptr, size, 1, "u_string", false)); }

void heap_free(char* block) {
  if (block) memory()->main_realloc(block, 0, 1, "u_string", false);
}

}  // namespace u_string_detail

template class u_string_inline<32>;
