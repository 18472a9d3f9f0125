// Reading the kernel's small text files (/proc/self/cmdline, /proc/cpuinfo), which report a size of 0 and must be
// read until the end.
#pragma once

#include <cstddef>

// The whole file in a main-heap block with a terminating zero after the last byte (free it with main_realloc(p, 0));
// null when the file cannot be opened or the memory cannot be had. `size` receives the byte count without the zero.
char* read_proc_file(const char* path, size_t& size, size_t first_capacity, const char* name);
