// Engine archives over byte vectors for the tests: a reader over bytes the test holds, and the bytes of a stream the
// test writes.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "dErazud/archive/u_archive.h"
#include "uCore/vfs/storage.h"

namespace test_fakes {

using bytes = std::vector<uint8_t>;

// An archive reading `b` in place: the bytes must outlive it.
inline u_archive_ptr reader(const bytes& b) {
  return create_u_archive_stream(nullptr, vfs::reader_base(b.data(), static_cast<uint32_t>(b.size())));
}

// The bytes of an archive stream written with `flags` (flat by default); `write` gets the archive, and its pointer
// when it takes two arguments. The stream is closed before the bytes are taken.
template <class F>
bytes write_with(F&& write, uint8_t flags = archive_core::flag_flat) {
  vfs::istorage_ptr storage = vfs::istorage::create();
  {
    u_archive_ptr a = create_u_archive_stream(storage.get(), flags);
    if constexpr (std::is_invocable_v<F&, u_archive&, u_archive_ptr&>)
      write(*a, a);
    else
      write(*a);
  }
  return bytes(storage->data(), storage->data() + storage->size());
}

}  // namespace test_fakes
