// Words of several bytes in memory in little-endian order, the first byte
// in the lowest bits, whatever the machine's own order, for code that finds
// or builds bytes in a register by shifts: the plain text-mode scan and the
// formatter. On a little-endian machine each is one load or store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr bool BIG_ENDIAN_MACHINE = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// The eight bytes at `bytes`, the first in the lowest bits.
inline uint64_t load_little_endian(const char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return BIG_ENDIAN_MACHINE ? __builtin_bswap64(word) : word;
}

// Puts the `count` (at most 8) lowest bytes of `word` at `bytes`, the
// lowest first.
inline void store_little_endian(char* bytes, uint64_t word, size_t count) {
  const uint64_t stored = BIG_ENDIAN_MACHINE ? __builtin_bswap64(word) : word;
  std::memcpy(bytes, &stored, count);
}
