#include "key_sort.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

// Every step of a sort is inlined into each build's sort_many_keys, so
// that the build for AVX2 calls no code of the baseline's, which ran
// slower called from there (bench/NOTES.md).
namespace {

constexpr uint64_t PLACE_MASK = (uint64_t{1} << PLACE_BITS) - 1;

// Digits of BITS bits above the place, in as many passes as cover a key,
// and how many keys have each digit value in each pass. A sort takes at
// most MOST_SORTED_KEYS keys, so 16-bit counters do, and the histograms of
// all passes fit the first-level cache together.
template <unsigned BITS>
struct DigitCounts {
  static constexpr uint32_t BUCKETS = 1u << BITS;
  static constexpr unsigned PASSES = (SORT_KEY_BITS + BITS - 1) / BITS;
  alignas(16) uint16_t of[PASSES][BUCKETS];
};
static_assert(MOST_SORTED_KEYS <= UINT16_MAX, "counters must hold a sort");

// Byte digits for the radix sort of smaller cases, whose histograms cost
// little beside their keys, and for larger ones digits of 12 bits: three
// passes cover a key, and a histogram of 4096 counters fits the
// first-level cache.
constexpr unsigned BYTE_BITS = 8;
constexpr unsigned WIDE_BITS = 12;
static_assert(DigitCounts<WIDE_BITS>::PASSES == 3, "three passes a key");

// The sort's scratch, one sort at a time.
thread_local uint64_t sort_scratch[MOST_SORTED_KEYS];
thread_local DigitCounts<WIDE_BITS> wide_counts;
thread_local DigitCounts<BYTE_BITS> byte_counts;

// Insertion sort of keys[0..count), for keys that are already all but in
// order: each key is tested against the largest before it, and only one
// below that is moved back. That is rare, so its code is kept out of the
// loop's way: laid out in line, it made the loop's time move with where
// the code happened to lie (bench/NOTES.md).
[[gnu::always_inline]] inline void insertion_sort(uint64_t* keys,
                                                  int32_t count) {
  uint64_t largest = keys[0];
  for (int32_t i = 1; i < count; ++i) {
    const uint64_t key = keys[i];
    if (__builtin_expect(key < largest, 0)) {
      int32_t j = i;
      do {
        keys[j] = keys[j - 1];
        --j;
      } while (j > 0 && keys[j - 1] > key);
      keys[j] = key;
    } else {
      largest = key;
    }
  }
}

// Kernel: turns the counts of one pass into the place of the first key of
// each digit, the sum of the counts before it, for a multiple of eight
// buckets. No sum exceeds the count of keys, so the counters hold the
// places as well.
[[gnu::always_inline]] inline void counts_to_offsets(uint16_t* counts,
                                                     uint32_t buckets) {
#if REMSORT_SSE2
  // Eight sums at a time: a running sum within the register by three
  // shifted additions, plus the total of the registers before it.
  __m128i before = _mm_setzero_si128();
  for (uint32_t bucket = 0; bucket < buckets; bucket += 8) {
    auto* const at = reinterpret_cast<__m128i*>(counts + bucket);
    const __m128i own = _mm_load_si128(at);
    __m128i sum = _mm_add_epi16(own, _mm_slli_si128(own, 2));
    sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 4));
    sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 8));
    sum = _mm_add_epi16(sum, before);
    _mm_store_si128(at, _mm_sub_epi16(sum, own));
    before = _mm_shuffle_epi32(_mm_shufflehi_epi16(sum, 0xFF), 0xFF);
  }
#elif REMSORT_NEON
  // As with SSE2; a register moves up by lanes as the top of it and zeros
  // below, extracted.
  const uint16x8_t zero = vdupq_n_u16(0);
  uint16x8_t before = zero;
  for (uint32_t bucket = 0; bucket < buckets; bucket += 8) {
    uint16_t* const at = counts + bucket;
    const uint16x8_t own = vld1q_u16(at);
    uint16x8_t sum = vaddq_u16(own, vextq_u16(zero, own, 7));
    sum = vaddq_u16(sum, vextq_u16(zero, sum, 6));
    sum = vaddq_u16(sum, vextq_u16(zero, sum, 4));
    sum = vaddq_u16(sum, before);
    vst1q_u16(at, vsubq_u16(sum, own));
    before = vdupq_laneq_u16(sum, 7);
  }
#else
  uint32_t total = 0;
  for (uint32_t bucket = 0; bucket < buckets; ++bucket) {
    const uint32_t count = counts[bucket];
    counts[bucket] = static_cast<uint16_t>(total);
    total += count;
  }
#endif
}

// The bits above the place in which some of keys[0..count) differ.
[[gnu::always_inline]] inline uint64_t differing_bits(const uint64_t* keys,
                                                      int32_t count) {
  uint64_t any = 0;
  uint64_t all = ~uint64_t{0};
  for (int32_t i = 0; i < count; ++i) {
    any |= keys[i];
    all &= keys[i];
  }
  return (any ^ all) & ~PLACE_MASK;
}

// Sorts keys[0..count) into `scratch` by one counting pass over the
// highest bits in which they differ (`differing`, not zero), about two
// buckets a key, then an insertion sort puts the keys that share those
// bits in order. Returns nullptr, having sorted nothing, when more than
// FEW_SHARED keys share a value of those bits, as when keys crowd in part
// of their range.
//
// Every build ranks its cases of up to 32 keys, so a case here has at
// least 33, and at least 128 buckets: counts_to_offsets takes eight at a
// time. The buckets are those of the first pass of wide digits.
[[gnu::always_inline]] inline uint64_t* top_bits_sort(const uint64_t* keys,
                                                      uint64_t* scratch,
                                                      int32_t count,
                                                      uint64_t differing) {
  static_assert(sort_limits(Baseline{}).ranked >= 32, "128 buckets or more");
  uint16_t* const counts = wide_counts.of[0];
  const unsigned bits = std::min(
      WIDE_BITS, 1 + 32 -
                     static_cast<unsigned>(
                         __builtin_clz(static_cast<uint32_t>(count) - 1)));
  const unsigned top_end =
      64 - static_cast<unsigned>(__builtin_clzll(differing));
  const unsigned shift = std::max(top_end, PLACE_BITS + bits) - bits;
  const uint32_t buckets = 1u << bits;
  const auto bucket = [shift, buckets](uint64_t key) {
    return static_cast<size_t>(key >> shift) & (buckets - 1);
  };
  std::memset(counts, 0, buckets * sizeof counts[0]);
  uint32_t most = 0;
  for (int32_t i = 0; i < count; ++i) {
    most = std::max<uint32_t>(most, ++counts[bucket(keys[i])]);
  }
  if (most > FEW_SHARED) return nullptr;
  counts_to_offsets(counts, buckets);
  for (int32_t i = 0; i < count; ++i) {
    const uint64_t key = keys[i];
    scratch[counts[bucket(key)]++] = key;
  }
  insertion_sort(scratch, count);
  return scratch;
}

// The digit of `key` that pass PASS sorts by, above the place.
template <unsigned BITS, unsigned PASS>
size_t digit(uint64_t key) {
  return static_cast<size_t>(key >> (PLACE_BITS + BITS * PASS)) &
         (DigitCounts<BITS>::BUCKETS - 1);
}

// The most keys that share one digit value, by the counts of one pass.
template <unsigned BITS>
[[gnu::always_inline]] inline uint32_t largest_count(const uint16_t* counts) {
  uint32_t most = 0;
  for (uint32_t bucket = 0; bucket < DigitCounts<BITS>::BUCKETS; ++bucket) {
    most = std::max<uint32_t>(most, counts[bucket]);
  }
  return most;
}

// Counts the digits of passes PASS... of keys[0..count), in one loop.
template <unsigned BITS, unsigned... PASS>
[[gnu::always_inline]] inline void count_digits(
    std::integer_sequence<unsigned, PASS...>, const uint64_t* keys,
    int32_t count, DigitCounts<BITS>& counts) {
  if constexpr (sizeof...(PASS) > 0) {
    (std::memset(counts.of[PASS], 0, sizeof counts.of[PASS]), ...);
    // Unrolled, the loop's own counting costs less per key.
#pragma GCC unroll 4
    for (int32_t i = 0; i < count; ++i) {
      const uint64_t key = keys[i];
      (++counts.of[PASS][digit<BITS, PASS>(key)], ...);
    }
  }
}

// One pass of the radix sort from `keys` into `scratch`, which then swap:
// each key goes to the next place of its digit, in a loop of the pass's
// own so that the digit's shift is a constant. Passes before `first` are
// left out, and so is a pass whose digit is the same in every key.
template <unsigned BITS, unsigned PASS>
[[gnu::always_inline]] inline void radix_pass(uint64_t*& keys,
                                              uint64_t*& scratch, int32_t count,
                                              unsigned first,
                                              DigitCounts<BITS>& counts) {
  uint16_t* const offsets = counts.of[PASS];
  if (PASS < first || offsets[digit<BITS, PASS>(keys[0])] == count) return;
  counts_to_offsets(offsets, DigitCounts<BITS>::BUCKETS);
#pragma GCC unroll 4
  for (int32_t i = 0; i < count; ++i) {
    const uint64_t key = keys[i];
    scratch[offsets[digit<BITS, PASS>(key)]++] = key;
  }
  std::swap(keys, scratch);
}

template <unsigned BITS, unsigned... PASS>
[[gnu::always_inline]] inline void radix_passes(
    std::integer_sequence<unsigned, PASS...>, uint64_t*& keys,
    uint64_t*& scratch, int32_t count, unsigned first,
    DigitCounts<BITS>& counts) {
  (radix_pass<BITS, PASS>(keys, scratch, count, first, counts), ...);
}

// The radix sort from the digit of pass TOP down, for keys that agree on
// every digit above it.
//
// Keys that agree on the digits of TOP and the pass below can be no more
// than the keys that share a value of either. When that is at most
// FEW_SHARED, as it is for keys spread over their range, the digits below
// are left out, and an insertion sort after the two passes puts the few
// keys that agree in order, for less than a pass costs. Otherwise every
// digit is sorted by. The lower digits are counted only then.
template <unsigned BITS, unsigned TOP>
[[gnu::always_inline]] inline uint64_t* radix_sort_from(
    uint64_t* keys, uint64_t* scratch, int32_t count,
    DigitCounts<BITS>& counts) {
  static_assert(TOP >= 1, "two digits to sort by");
  count_digits(std::integer_sequence<unsigned, TOP - 1, TOP>(), keys, count,
               counts);
  const bool few_agree =
      std::min(largest_count<BITS>(counts.of[TOP]),
               largest_count<BITS>(counts.of[TOP - 1])) <= FEW_SHARED;
  if (!few_agree) {
    count_digits(std::make_integer_sequence<unsigned, TOP - 1>(), keys, count,
                 counts);
  }
  radix_passes(std::make_integer_sequence<unsigned, TOP + 1>(), keys, scratch,
               count, few_agree ? TOP - 1 : 0, counts);
  if (few_agree) insertion_sort(keys, count);
  return keys;
}

// Sorts by radix_sort_from<BITS, TOP> if `top` is TOP, leaving in `keys`
// the array that holds the result; returns whether it did.
template <unsigned BITS, unsigned TOP>
[[gnu::always_inline]] inline bool radix_sort_if_top(
    unsigned top, uint64_t*& keys, uint64_t* scratch, int32_t count,
    DigitCounts<BITS>& counts) {
  if (top != TOP) return false;
  keys = radix_sort_from<BITS, TOP>(keys, scratch, count, counts);
  return true;
}

template <unsigned BITS, unsigned... TOP_LESS_ONE>
[[gnu::always_inline]] inline uint64_t* radix_sort_by_top(
    std::integer_sequence<unsigned, TOP_LESS_ONE...>, unsigned top,
    uint64_t* keys, uint64_t* scratch, int32_t count,
    DigitCounts<BITS>& counts) {
  (radix_sort_if_top<BITS, TOP_LESS_ONE + 1>(top, keys, scratch, count,
                                             counts) ||
   ...);
  return keys;
}

// Least-significant-digit radix sort of keys[0..count) by digits of BITS
// bits, using scratch of the same size and `counts`, for keys that differ
// in none of their bits above their places but those of `differing`,
// which is not zero. Returns the array that holds the result. The sort
// starts from the highest digit that holds a bit of `differing`, or the
// second when only the first does.
template <unsigned BITS>
[[gnu::always_inline]] inline uint64_t* radix_sort(uint64_t* keys,
                                                   uint64_t* scratch,
                                                   int32_t count,
                                                   uint64_t differing,
                                                   DigitCounts<BITS>& counts) {
  constexpr unsigned PASSES = DigitCounts<BITS>::PASSES;
  // Keys are narrower than the digits together, so the clamp's upper bound
  // only tells the compiler so.
  const unsigned top = std::clamp(
      (63 - PLACE_BITS - static_cast<unsigned>(__builtin_clzll(differing))) /
          BITS,
      1u, PASSES - 1);
  return radix_sort_by_top(std::make_integer_sequence<unsigned, PASSES - 1>(),
                           top, keys, scratch, count, counts);
}

// Sorts as sort_many_keys promises, with the kernels of Isa.
template <typename Isa>
[[gnu::always_inline]] inline void sort_many_with(uint64_t* keys, int32_t count,
                                                  uint16_t* places) {
  constexpr SortLimits limits = sort_limits(Isa{});
  // Keys that differ only in their places are in order already.
  const uint64_t* sorted = keys;
  if (count > limits.by_top_bits) {
    // Keys this many are sorted from the top digit down, as if they could
    // differ in every bit: they seldom all agree on the top digit, and to
    // find the bits they share would cost a pass over them.
    sorted = radix_sort(keys, sort_scratch, count, ~PLACE_MASK, wide_counts);
  } else if (const uint64_t differing = differing_bits(keys, count)) {
    sorted = top_bits_sort(keys, sort_scratch, count, differing);
    if (sorted == nullptr) {
      sorted =
          count <= limits.by_bytes
              ? radix_sort(keys, sort_scratch, count, differing, byte_counts)
              : radix_sort(keys, sort_scratch, count, differing, wide_counts);
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    places[i] = static_cast<uint16_t>(sorted[i] & PLACE_MASK);
  }
}

}  // namespace

void sort_many_keys(uint64_t* keys, int32_t count, uint16_t* places, Baseline) {
  sort_many_with<Baseline>(keys, count, places);
}

#if REMSORT_AVX2
REMSORT_AVX2_BUILD void sort_many_keys(uint64_t* keys, int32_t count,
                                       uint16_t* places, Avx2) {
  sort_many_with<Avx2>(keys, count, places);
}
#endif
