// An engine archive over one fuzz input. The input is copied to a heap block of exactly its size, so that a read past
// its end lands in the sanitizer's red zone instead of libFuzzer's larger buffer.
#pragma once

#include <cstdint>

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

}  // namespace fuzz_support
