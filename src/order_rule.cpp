#include "order_rule.hpp"

int32_t case_modulus = 0;

namespace {

// Truncating remainder, widened so that INT32_MIN % -1 (mathematically 0)
// cannot trap the way the 32-bit division would.
int64_t remainder_of(int32_t value, int32_t modulus) {
  return static_cast<int64_t>(value) % static_cast<int64_t>(modulus);
}

bool is_odd(int32_t value) { return (static_cast<uint32_t>(value) & 1u) != 0; }

}  // namespace

int compare_by_remainder(const void* first, const void* second) {
  const int32_t x = *static_cast<const int32_t*>(first);
  const int32_t y = *static_cast<const int32_t*>(second);
  const int64_t rx = remainder_of(x, case_modulus);
  const int64_t ry = remainder_of(y, case_modulus);
  if (rx != ry) return rx < ry ? -1 : 1;
  const bool x_odd = is_odd(x);
  if (x_odd != is_odd(y)) return x_odd ? -1 : 1;
  if (x == y) return 0;
  // Odd values descend and even values ascend.
  if (x_odd) return x > y ? -1 : 1;
  return x < y ? -1 : 1;
}

KeyScheme key_scheme(int32_t modulus) {
  const uint32_t divisor = modulus < 0 ? 0u - static_cast<uint32_t>(modulus)
                                       : static_cast<uint32_t>(modulus);
  KeyScheme scheme{};
  scheme.divisor = divisor;
  // With 2^(l-1) < d <= 2^l and a shift of 31 + l, the multiplier
  // M = ceil(2^shift / d) is below 2^32, and magnitude * M / 2^shift
  // exceeds magnitude / d by magnitude * (M * d - 2^shift) / (d * 2^shift):
  // less than 1/d, as M * d - 2^shift < d <= 2^l and the magnitude is at
  // most 2^31. A fraction of at most (d - 1) / d plus less than 1/d stays
  // short of the next whole number, so the quotient is exact.
  const unsigned ceil_log2 =
      divisor == 1 ? 0 : 32 - static_cast<unsigned>(__builtin_clz(divisor - 1));
  scheme.shift = 31 + ceil_log2;
  scheme.multiplier =
      static_cast<uint32_t>(((uint64_t{1} << scheme.shift) - 1) / divisor + 1);
  // The quotients of INT32_MIN and INT32_MAX bound those of all values.
  const uint32_t lowest_magnitude = quotient_of(0x80000000u, scheme);
  const uint32_t highest = quotient_of(0x7FFFFFFFu, scheme);
  scheme.lowest_quotient = 0u - lowest_magnitude;
  scheme.quotient_span = highest + lowest_magnitude;
  const uint64_t largest_rank = 2 * uint64_t{scheme.quotient_span} + 1;
  scheme.rank_bits = 64 - static_cast<unsigned>(__builtin_clzll(largest_rank));
  return scheme;
}
