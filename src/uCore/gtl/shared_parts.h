// The process-wide pool of shared parts behind every weak reference (see intrusive_ptr.h).
//
// Parts are 16 bytes, taken 8,192 at a time in blocks of 0x20000 bytes from the main heap and never returned; the
// pool's spin lock guards its free list, so parts are taken and given back from any thread.
#pragma once

#include "uCore/containers/segregated_storage.h"
#include "uCore/gtl/intrusive_ptr.h"

namespace gtl {

using shared_part_pool = segregated_storage<intrusive_base::shared_part_mt, 8192, threading::spin_lock, true>;

shared_part_pool& shared_part_allocator();

}  // namespace gtl
