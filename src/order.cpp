#include "order.hpp"

#include <cstring>

int32_t case_modulus = 0;

namespace {

// Cases up to this size are ordered by insertion sort: a radix pass costs a
// histogram of RADIX_BUCKETS counters, which small cases cannot repay.
constexpr int32_t INSERTION_SORT_MAX = 48;

// Radix digits of 11 bits: six passes cover 64 bits, and a histogram of
// 2048 counters stays in the first-level cache.
constexpr unsigned RADIX_BITS = 11;
constexpr uint32_t RADIX_BUCKETS = 1u << RADIX_BITS;

// Truncating remainder, widened so that INT32_MIN % -1 (mathematically 0)
// cannot trap the way the 32-bit division would.
int64_t remainder_of(int32_t value, int32_t modulus) {
  return static_cast<int64_t>(value) % static_cast<int64_t>(modulus);
}

bool is_odd(int32_t value) { return (static_cast<uint32_t>(value) & 1u) != 0; }

// |value| mod divisor.
uint32_t magnitude_remainder(uint32_t magnitude, const KeyDivisor& divisor) {
#ifdef __SIZEOF_INT128__
  // The remainder from the fraction magnitude / divisor, kept to 64 bits;
  // exact for every 32-bit magnitude and divisor.
  const uint64_t fraction = divisor.inverse * magnitude;
  return static_cast<uint32_t>(
      (static_cast<unsigned __int128>(fraction) * divisor.divisor) >> 64);
#else
  return magnitude % divisor.divisor;
#endif
}

void insertion_sort(uint64_t* keys, int32_t count) {
  for (int32_t i = 1; i < count; ++i) {
    const uint64_t key = keys[i];
    int32_t j = i;
    for (; j > 0 && keys[j - 1] > key; --j) keys[j] = keys[j - 1];
    keys[j] = key;
  }
}

// Least-significant-digit radix sort of keys[0..count) by the 32 bits from
// `low_bit` up, using scratch of the same size. Digits on which all keys
// agree (no bit of theirs set in `varying`) are skipped. Returns the array
// that holds the result.
uint64_t* radix_sort(uint64_t* keys, uint64_t* scratch, int32_t count,
                     unsigned low_bit, uint32_t varying) {
  uint32_t offsets[RADIX_BUCKETS];
  for (unsigned digit = 0; digit < 32; digit += RADIX_BITS) {
    if (((varying >> digit) & (RADIX_BUCKETS - 1)) == 0) continue;
    const unsigned shift = low_bit + digit;
    std::memset(offsets, 0, sizeof offsets);
    for (int32_t i = 0; i < count; ++i) {
      ++offsets[(keys[i] >> shift) & (RADIX_BUCKETS - 1)];
    }
    uint32_t total = 0;
    for (uint32_t& offset : offsets) {
      const uint32_t bucket = offset;
      offset = total;
      total += bucket;
    }
    for (int32_t i = 0; i < count; ++i) {
      const uint64_t key = keys[i];
      scratch[offsets[(key >> shift) & (RADIX_BUCKETS - 1)]++] = key;
    }
    uint64_t* const sorted = scratch;
    scratch = keys;
    keys = sorted;
  }
  return keys;
}

uint32_t high_half(uint64_t key) { return static_cast<uint32_t>(key >> 32); }

// Sorts run[0..count), whose keys share their high half, in place.
void sort_run(uint64_t* run, uint64_t* scratch, int32_t count) {
  if (count <= INSERTION_SORT_MAX) {
    insertion_sort(run, count);
    return;
  }
  uint32_t all_ones = ~0u;
  uint32_t any_ones = 0;
  for (int32_t i = 0; i < count; ++i) {
    all_ones &= static_cast<uint32_t>(run[i]);
    any_ones |= static_cast<uint32_t>(run[i]);
  }
  const uint64_t* sorted =
      radix_sort(run, scratch, count, 0, all_ones ^ any_ones);
  if (sorted != run) std::memcpy(run, sorted, sizeof *run * size_t(count));
}

// Sorts keys[0..count) and returns the array that holds the result.
// `varying` has the bits in which some keys differ.
//
// When the remainders fit one radix digit, a radix sort over the folded
// value and then the remainder takes four passes at most. Wider remainders
// come from a modulus so large that few values share one: the keys are then
// sorted by remainder alone, and the short runs of one remainder are sorted
// by the folded value afterwards.
uint64_t* sort_keys(uint64_t* keys, uint64_t* scratch, int32_t count,
                    uint64_t varying) {
  const auto varying_value_bits = static_cast<uint32_t>(varying);
  const uint32_t varying_remainder_bits = high_half(varying);
  if (varying_remainder_bits < RADIX_BUCKETS) {
    uint64_t* const by_value =
        radix_sort(keys, scratch, count, 0, varying_value_bits);
    uint64_t* const spare = by_value == keys ? scratch : keys;
    return radix_sort(by_value, spare, count, 32, varying_remainder_bits);
  }

  uint64_t* const sorted =
      radix_sort(keys, scratch, count, 32, varying_remainder_bits);
  uint64_t* const spare = sorted == keys ? scratch : keys;
  for (int32_t begin = 0; begin < count;) {
    const uint32_t remainder = high_half(sorted[begin]);
    int32_t end = begin + 1;
    while (end < count && high_half(sorted[end]) == remainder) ++end;
    if (end - begin > 1) sort_run(sorted + begin, spare + begin, end - begin);
    begin = end;
  }
  return sorted;
}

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

KeyDivisor key_divisor(int32_t modulus) {
  const uint32_t divisor = modulus < 0 ? 0u - static_cast<uint32_t>(modulus)
                                       : static_cast<uint32_t>(modulus);
  // ceil(2^64 / divisor), which wraps to 0 for a divisor of 1: every
  // remainder by 1 then comes out as 0, as it should.
  return KeyDivisor{divisor, UINT64_MAX / divisor + 1};
}

uint64_t order_key(int32_t value, const KeyDivisor& divisor) {
  const auto bits = static_cast<uint32_t>(value);
  const bool negative = value < 0;
  const uint32_t magnitude = negative ? 0u - bits : bits;
  const uint32_t remainder = magnitude_remainder(magnitude, divisor);
  // The signed remainder lies in (-divisor, divisor); offset by divisor - 1
  // it lies in [0, 2 * divisor - 2], which fits 32 bits.
  const uint32_t offset_remainder = negative ? divisor.divisor - 1 - remainder
                                             : divisor.divisor - 1 + remainder;
  const uint32_t biased = bits ^ 0x80000000u;
  const uint32_t folded =
      (bits & 1u) != 0 ? ~biased >> 1 : (biased >> 1) | 0x80000000u;
  return static_cast<uint64_t>(offset_remainder) << 32 | folded;
}

void order_case(int32_t* values, int32_t count) {
  static uint64_t keys[MAX_CASE_VALUES];
  static uint64_t scratch[MAX_CASE_VALUES];
  if (count < 2) return;

  const KeyDivisor divisor = key_divisor(case_modulus);
  uint64_t all_ones = ~uint64_t{0};
  uint64_t any_ones = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint64_t key = order_key(values[i], divisor);
    keys[i] = key;
    all_ones &= key;
    any_ones |= key;
  }
  const uint64_t* sorted = keys;
  if (count <= INSERTION_SORT_MAX) {
    insertion_sort(keys, count);
  } else {
    sorted = sort_keys(keys, scratch, count, all_ones ^ any_ones);
  }
  for (int32_t i = 0; i < count; ++i) values[i] = key_value(sorted[i]);
}
