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

// Sets places[0..count) to the places of values[0..count) in the order of
// compare_by_remainder under `modulus`: values[places[0]] goes first. For
// 0 <= count <= MAX_CASE_VALUES. Fewer than two values need no comparison,
// so a zero modulus is allowed then; otherwise it must not be zero. The
// keys are sorted in about 220 KB of static scratch of the order's own, so
// one case is ordered at a time.
void order_case(const int32_t* values, int32_t count, int32_t modulus,
                uint16_t* places);

// The order as one unsigned key per value: keys compare as
// compare_by_remainder compares their values under the same modulus, and
// values with the same key are equal.
//
// With d = |modulus|, a value is q * d + r for its truncated quotient q and
// remainder r. The high part of the key is r offset by d - 1, so that it is
// never negative. Within one remainder the value grows with q, so the low
// part ranks q: odd values first, by falling q, then even values by rising q.
// Remainders take about log2(2d) bits and quotients about log2(2^33 / d), so
// a key never needs more than KEY_BITS, whatever the modulus.
constexpr unsigned KEY_BITS = 36;

struct KeyScheme {
  uint32_t divisor;          // d = |modulus|, at most 2^31
  uint32_t multiplier;       // ceil(2^shift / d), quotients by multiplication
  unsigned shift;            // 31 + ceil(log2(d))
  uint32_t lowest_quotient;  // of INT32_MIN, as a 32-bit pattern
  uint32_t quotient_span;    // highest quotient - lowest quotient
  unsigned rank_bits;        // width of the low part
};

// Assumes modulus is not zero.
KeyScheme key_scheme(int32_t modulus);

uint64_t order_key(int32_t value, const KeyScheme& scheme);
