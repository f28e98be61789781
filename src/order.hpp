// The ordering rule: the one comparison that decides where each value of a
// case goes, and the function that puts a whole case in that order.
//
// Values are ordered by their remainder under truncating division by the
// case's modulus (the remainder takes the sign of the value, so negative
// remainders come first); within one remainder odd values come before even
// ones, odd values in descending and even values in ascending order. Parity
// is the lowest bit of the two's-complement form, so -3 is odd.
#pragma once

#include <cstdint>

// The most values a case can have; the sort's fixed storage holds this many.
constexpr int32_t MAX_CASE_VALUES = 10001;

// The modulus of the case being ordered. The driver sets it when it reads a
// case's pair; the comparison only reads it, because a sort callback is handed
// nothing but the addresses of two elements.
extern int32_t case_modulus;

// Three-way comparison of two int32_t values for a qsort-style sort under
// case_modulus: -1 when the first goes before the second, +1 when it goes
// after, 0 when they are equal. Assumes case_modulus is not zero. Every call
// computes both remainders afresh and writes nothing. This is the definition
// of the order; the keys below must agree with it.
int compare_by_remainder(const void* first, const void* second);

// Puts values[0..count) in the order of compare_by_remainder under
// case_modulus, for 0 <= count <= MAX_CASE_VALUES. Fewer than two values need
// no comparison, so a zero modulus is allowed then; otherwise case_modulus
// must not be zero.
void order_case(int32_t* values, int32_t count);

// The order as one unsigned 64-bit key per value: keys compare as
// compare_by_remainder compares their values under the same modulus. The high
// half is the remainder offset by |modulus| - 1, so that it is never negative;
// the low half is the value, folded so that odd values come first and in
// descending order, and even values follow in ascending order. The value can
// be read back from the low half alone.
struct KeyDivisor {
  uint32_t divisor;  // |modulus|, which is at most 2^31
  uint64_t inverse;  // for remainders by multiplication, where supported
};

// Assumes modulus is not zero.
KeyDivisor key_divisor(int32_t modulus);

uint64_t order_key(int32_t value, const KeyDivisor& divisor);

inline int32_t key_value(uint64_t key) {
  const auto folded = static_cast<uint32_t>(key);
  // Odd values were stored as the complement of their biased form shifted
  // right, even values as the biased form shifted right with the top bit set.
  const uint32_t biased =
      (folded & 0x80000000u) != 0 ? (folded << 1) : ~(folded << 1);
  return static_cast<int32_t>(biased ^ 0x80000000u);
}
