// CRC-32: the checksum that turns names into 32-bit identifiers (class ids, chunk ids, record keys) and keys shared
// data blocks.
//
// The polynomial and bit order are those of zlib, PNG and ISO-HDLC (reflected 0x04C11DB7), so every value here equals
// zlib's `crc32` over the same bytes. `crc32_inc` is the raw update, free of initial value and final inversion, so
// callers can chain it over several buffers; `crc32` and `crc32_stringz` are the finished, standard checksum.
//
// Long ranges fold with carry-less multiplication, on 512-bit registers where the CPU has VPCLMULQDQ and AVX-512,
// else on 128-bit ones with PCLMULQDQ; the tables (slice-by-8) take short ranges, tails and CPUs without either.
// The table is a compile-time constant: every function here is pure and may be called from any thread, also during
// static initialisation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace compression {

// Entry i is the reflected CRC-32 of the byte i.
extern const uint32_t (&crc32_table)[256];

// Kept for callers that prepare the table before use; the table is built at compile time and this does nothing.
void crc32_init();

// Feeds `length` bytes into `running`; no initial value, no final inversion. Length 0 returns `running`.
uint32_t crc32_inc(const void* data, size_t length, uint32_t running);

// The standard CRC-32 of a byte range (start 0xFFFFFFFF, final inversion); 0 for an empty range.
uint32_t crc32(const void* data, size_t length);

// The standard CRC-32 of a zero-terminated text's bytes, terminator excluded; "" gives 0. No case folding.
uint32_t crc32_stringz(const char* text);

}  // namespace compression

// The identifier of a name: its CRC-32; a null name gives 0xFFFFFFFF. `type` (a string kind) plays no part.
uint32_t u_identifier(const char* name, uint16_t type = 0);
