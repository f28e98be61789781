// Words whose bytes are put together or told apart by shifts, the first
// byte in memory in the lowest bits, whatever the machine's own byte
// order: the formatter's texts and the plain text-mode scan. Such a word
// goes to and from memory by a plain copy and little_endian().
#pragma once

#include <cstdint>

constexpr bool BIG_ENDIAN_MACHINE = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// `word` with its bytes reversed on a big-endian machine, and as it is on a
// little-endian one. Of a word copied from memory it makes the first byte
// the lowest; of a word whose first byte is the lowest, it makes what to
// copy to memory for the bytes to lie in that order.
inline uint64_t little_endian(uint64_t word) {
  return BIG_ENDIAN_MACHINE ? __builtin_bswap64(word) : word;
}
