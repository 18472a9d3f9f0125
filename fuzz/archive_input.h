// An engine archive over one fuzz input. The input is copied to a heap block of exactly its size, so that a read past
// its end lands in the sanitizer's red zone instead of libFuzzer's larger buffer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "dErazud/archive/u_archive.h"
#include "fuzz_support.h"
#include "uCore/vfs/storage.h"

namespace fuzz_support {

struct archive_input {
  archive_input(const uint8_t* data, size_t size) : exact(data, data + size) {
    exact.shrink_to_fit();
    archive = create_u_archive_stream(vfs::ireader::create(exact.data(), uint32_t(exact.size())));
  }
  bytes exact;
  u_archive_ptr archive;  // null when the input is no archive
};

// Adds the seed "<label>_flags_<flags>": an engine archive stream written with `flags`, holding what `write` puts into
// it (it gets the archive pointer) and the u32 "next" (7) behind that, so that a reader that stops early is caught by
// the read that follows it. Nothing is added when no stream can be made with those flags.
template <class write_fn>
void add_archive_seed(seed_sink& sink, const std::string& label, uint8_t flags, write_fn&& write) {
  vfs::istorage_ptr storage = vfs::istorage::create();
  {
    u_archive_ptr w = create_u_archive_stream(storage.get(), flags);
    if (!w) return;
    write(w);
    w->w_u32(0, "next", 7);
  }
  char name[96];
  std::snprintf(name, sizeof(name), "%s_flags_%02x", label.c_str(), flags);
  sink.add(name, bytes(storage->data(), storage->data() + storage->size()));
}

// Reads the u32 "next" that follows what a seed's writer wrote.
inline void read_next(u_archive& archive) {
  uint32_t next = 0;
  archive.r_u32(0, "next", next);
}

}  // namespace fuzz_support
