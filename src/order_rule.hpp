// The ordering rule: the one comparison that decides where each value of a
// case goes, and the same order as one unsigned key per value, which the
// sort compares in its place.
//
// Values are ordered by their remainder under truncating division by the
// case's modulus (the remainder takes the sign of the value, so negative
// remainders come first); within one remainder odd values come before even
// ones, odd values in descending and even values in ascending order. Parity
// is the lowest bit of the two's-complement form, so -3 is odd.
#pragma once

#include <cstdint>

// The modulus that compare_by_remainder orders by. Whoever sorts with the
// comparison sets it first; the comparison only reads it, because a sort
// callback is handed nothing but the addresses of two elements.
extern int32_t case_modulus;

// Three-way comparison of two int32_t values for a qsort-style sort under
// case_modulus: -1 when the first goes before the second, +1 when it goes
// after, 0 when they are equal. Assumes case_modulus is not zero. Every call
// computes both remainders afresh and writes nothing. This is the definition
// of the order; the keys below must agree with it.
int compare_by_remainder(const void* first, const void* second);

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

// magnitude / d, rounded down, for a magnitude of at most 2^31: the
// multiplier is below 2^32, so the product fits 64 bits.
inline uint32_t quotient_of(uint32_t magnitude, const KeyScheme& scheme) {
  return static_cast<uint32_t>((uint64_t{magnitude} * scheme.multiplier) >>
                               scheme.shift);
}

// Inline, so that a loop making the keys of a case can be turned into
// vector instructions.
inline uint64_t order_key(int32_t value, const KeyScheme& scheme) {
  const auto bits = static_cast<uint32_t>(value);
  const uint32_t negative = 0u - (bits >> 31);  // all ones for a negative
  const uint32_t magnitude = (bits ^ negative) - negative;
  // The quotient takes the sign of the value, and so does what it leaves:
  // a remainder in (-d, d), offset by d - 1 into [0, 2d - 2].
  const uint32_t quotient =
      (quotient_of(magnitude, scheme) ^ negative) - negative;
  const uint32_t remainder = bits - quotient * scheme.divisor;
  const uint32_t offset_remainder = remainder + scheme.divisor - 1;
  const uint32_t quotient_rank = quotient - scheme.lowest_quotient;
  // span + 1 + rank for an even value, span - rank for an odd one, with no
  // branch on the parity, which would be mispredicted half the time: the
  // complement of the rank is -rank - 1.
  const uint64_t odd = 0 - uint64_t{bits & 1u};
  const uint64_t rank =
      uint64_t{scheme.quotient_span} + 1 + (uint64_t{quotient_rank} ^ odd);
  return uint64_t{offset_remainder} << scheme.rank_bits | rank;
}
