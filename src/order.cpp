#include "order.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "dispatch.hpp"

int32_t case_modulus = 0;

namespace {

// Small cases are ordered by ranking each key against all the others
// (rank_small_case), larger ones by radix sorts (below). Ranking makes no
// branch on the keys, but its work grows with the square of the count:
// each build ranks up to the size where a radix sort of byte digits
// becomes cheaper, which is where its kernel's vectors make the
// difference. This is the most any build ranks.
constexpr int32_t SMALL_CASE_MAX = 64;

// Each key carries the place of its value in this many bits below the
// key, and the sorted keys give the places back.
constexpr unsigned PLACE_BITS = 14;
constexpr uint64_t PLACE_MASK = (uint64_t{1} << PLACE_BITS) - 1;
static_assert(MAX_CASE_VALUES <= 1 << PLACE_BITS, "places must fit");
static_assert(KEY_BITS + PLACE_BITS < 64, "keys with places must fit");

// Radix digits of 12 bits: three passes cover KEY_BITS, and a histogram of
// 4096 counters fits the first-level cache.
constexpr unsigned RADIX_BITS = 12;
constexpr uint32_t RADIX_BUCKETS = 1u << RADIX_BITS;
constexpr unsigned RADIX_PASSES = 3;
static_assert(RADIX_PASSES * RADIX_BITS >= KEY_BITS,
              "three passes must cover a key");

// The most keys that may agree on the upper passes' digits for the lowest
// pass to be left to an insertion sort; spread keys share a digit value
// about ten times at most in a case of MAX_CASE_VALUES.
constexpr uint32_t FEW_SHARED = 16;

// Truncating remainder, widened so that INT32_MIN % -1 (mathematically 0)
// cannot trap the way the 32-bit division would.
int64_t remainder_of(int32_t value, int32_t modulus) {
  return static_cast<int64_t>(value) % static_cast<int64_t>(modulus);
}

bool is_odd(int32_t value) { return (static_cast<uint32_t>(value) & 1u) != 0; }

// magnitude / d, rounded down, for a magnitude of at most 2^31: the
// multiplier is below 2^32, so the product fits 64 bits.
uint32_t quotient_of(uint32_t magnitude, const KeyScheme& scheme) {
  return static_cast<uint32_t>((uint64_t{magnitude} * scheme.multiplier) >>
                               scheme.shift);
}

// Insertion sort of keys[0..count), for keys that are already all but in
// order: each key is tested against the largest before it, and only one
// below that is moved back.
void insertion_sort(uint64_t* keys, int32_t count) {
  uint64_t largest = keys[0];
  for (int32_t i = 1; i < count; ++i) {
    const uint64_t key = keys[i];
    if (key >= largest) {
      largest = key;
      continue;
    }
    int32_t j = i;
    do {
      keys[j] = keys[j - 1];
      --j;
    } while (j > 0 && keys[j - 1] > key);
    keys[j] = key;
  }
}

// Sets places[0..count) from sorted keys, whose low bits hold the places.
void read_places(const uint64_t* sorted, int32_t count, uint16_t* places) {
  for (int32_t i = 0; i < count; ++i) {
    places[i] = static_cast<uint16_t>(sorted[i] & PLACE_MASK);
  }
}

// A small case's keys are ranked, four keys to a group: keys[count] up to
// the end of the last group hold SMALL_PADDING, above every key.
constexpr uint64_t SMALL_PADDING = INT64_MAX;
static_assert(KEY_BITS + PLACE_BITS < 63, "keys stay below the padding");

#if REMSORT_SSE2
// The ranks of a case of up to 4 * GROUPS keys, held as doubles: SSE2 has
// no comparison of 64-bit integers, but keys are below 2^53, so doubles
// hold them exactly and compare as they do, two at a time. Each key is
// compared with the whole groups, in a loop spelt out for their number.
template <int32_t GROUPS>
[[gnu::always_inline]] inline void rank_groups(const double* exact,
                                               int32_t count,
                                               uint16_t* places) {
  for (int32_t i = 0; i < count; ++i) {
    const __m128d own = _mm_set1_pd(exact[i]);
    // Minus one in a lane for each key below.
    __m128i below = _mm_setzero_si128();
#pragma GCC unroll 16
    for (int32_t j = 0; j < 4 * GROUPS; j += 2) {
      const __m128d others = _mm_load_pd(exact + j);
      below = _mm_sub_epi64(below, _mm_castpd_si128(_mm_cmplt_pd(others, own)));
    }
    below = _mm_add_epi64(below, _mm_unpackhi_epi64(below, below));
    places[_mm_cvtsi128_si32(below)] = static_cast<uint16_t>(i);
  }
}
#endif

// Kernel: the largest case rank_small_case orders. On random int32 values
// under moduli up to 1000, the baseline's ranking costs 8 ns a value at 20
// values and 12 ns at 32, where the byte radix sort costs about the same,
// and 15 against 10.5 ns at 48 to 64 (the least of five runs).
constexpr int32_t most_ranked(Baseline) { return 32; }
static_assert(most_ranked(Baseline{}) <= SMALL_CASE_MAX, "ranking needs room");

// Kernel: sets places[0..count), count <= most_ranked, from keys that are
// all different: each key's place in the order is the number of keys below
// it. Every key is compared with whole groups of four, so that no loop
// turns with the data but the one over the case's keys.
[[gnu::always_inline]] inline void rank_small_case(const uint64_t* keys,
                                                   int32_t count,
                                                   uint16_t* places, Baseline) {
  const int32_t groups = (count + 3) / 4;
#if REMSORT_SSE2
  static_assert(KEY_BITS + PLACE_BITS <= 53, "a double holds a key");
  alignas(16) double exact[most_ranked(Baseline{})];
  for (int32_t j = 0; j < 4 * groups; ++j) {
    exact[j] = static_cast<double>(static_cast<int64_t>(keys[j]));
  }
  static_assert(most_ranked(Baseline{}) == 32, "up to eight groups of keys");
  switch (groups) {
    case 1:
      return rank_groups<1>(exact, count, places);
    case 2:
      return rank_groups<2>(exact, count, places);
    case 3:
      return rank_groups<3>(exact, count, places);
    case 4:
      return rank_groups<4>(exact, count, places);
    case 5:
      return rank_groups<5>(exact, count, places);
    case 6:
      return rank_groups<6>(exact, count, places);
    case 7:
      return rank_groups<7>(exact, count, places);
    default:
      return rank_groups<8>(exact, count, places);
  }
#else
  for (int32_t i = 0; i < count; ++i) {
    uint32_t below = 0;
    for (int32_t j = 0; j < 4 * groups; ++j) {
      below += keys[j] < keys[i] ? 1 : 0;
    }
    places[below] = static_cast<uint16_t>(i);
  }
#endif
}

#if REMSORT_AVX2
// As the baseline's: the AVX2 ranking costs 4 to 5 ns a value up to 48
// values and 7.6 ns at 64, against 12.5 to 18 ns for the byte radix sort
// (the least of five runs).
constexpr int32_t most_ranked(Avx2) { return 64; }
static_assert(most_ranked(Avx2{}) <= SMALL_CASE_MAX, "ranking needs room");

// The ranks of a case of up to 4 * GROUPS keys, each group of four in a
// register of its own, against every key in turn.
template <size_t GROUPS>
REMSORT_AVX2_BUILD inline void rank_groups_avx2(const uint64_t* keys,
                                                int32_t count,
                                                uint16_t* places) {
  __m256i own[GROUPS];
  __m256i below[GROUPS];
#pragma GCC unroll 16
  for (size_t g = 0; g < GROUPS; ++g) {
    own[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + 4 * g));
    below[g] = _mm256_setzero_si256();
  }
  for (size_t j = 0; j < 4 * GROUPS; ++j) {
    const __m256i other = _mm256_set1_epi64x(static_cast<int64_t>(keys[j]));
#pragma GCC unroll 16
    for (size_t g = 0; g < GROUPS; ++g) {
      // All ones, that is minus one, where the own key is the greater.
      below[g] = _mm256_sub_epi64(below[g], _mm256_cmpgt_epi64(own[g], other));
    }
  }
  alignas(32) int64_t ranks[4 * GROUPS];
#pragma GCC unroll 16
  for (size_t g = 0; g < GROUPS; ++g) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(ranks + 4 * g), below[g]);
  }
  for (int32_t i = 0; i < count; ++i) {
    places[ranks[i]] = static_cast<uint16_t>(i);
  }
}

// As the baseline's, four keys at a time against each key.
REMSORT_AVX2_BUILD inline void rank_small_case(const uint64_t* keys,
                                               int32_t count, uint16_t* places,
                                               Avx2) {
  static_assert(most_ranked(Avx2{}) == 64, "up to sixteen groups of keys");
  switch ((count + 3) / 4) {
    case 1:
      return rank_groups_avx2<1>(keys, count, places);
    case 2:
      return rank_groups_avx2<2>(keys, count, places);
    case 3:
      return rank_groups_avx2<3>(keys, count, places);
    case 4:
      return rank_groups_avx2<4>(keys, count, places);
    case 5:
      return rank_groups_avx2<5>(keys, count, places);
    case 6:
      return rank_groups_avx2<6>(keys, count, places);
    case 7:
      return rank_groups_avx2<7>(keys, count, places);
    case 8:
      return rank_groups_avx2<8>(keys, count, places);
    case 9:
      return rank_groups_avx2<9>(keys, count, places);
    case 10:
      return rank_groups_avx2<10>(keys, count, places);
    case 11:
      return rank_groups_avx2<11>(keys, count, places);
    case 12:
      return rank_groups_avx2<12>(keys, count, places);
    case 13:
      return rank_groups_avx2<13>(keys, count, places);
    case 14:
      return rank_groups_avx2<14>(keys, count, places);
    case 15:
      return rank_groups_avx2<15>(keys, count, places);
    default:
      return rank_groups_avx2<16>(keys, count, places);
  }
}
#endif

// Makes the keys of values[0..count) in keys[0..count), each with its
// place in the low bits: in a loop of its own, which compilers can turn
// into vector instructions.
[[gnu::always_inline]] inline void make_keys(const int32_t* values,
                                             int32_t count,
                                             const KeyScheme& scheme,
                                             uint64_t* keys) {
  for (int32_t i = 0; i < count; ++i) {
    keys[i] =
        order_key(values[i], scheme) << PLACE_BITS | static_cast<uint32_t>(i);
  }
}

// Cases up to BYTE_RADIX_MAX take digits of this many bits, whose
// histograms of BYTE_BUCKETS counters cost little beside their keys; larger
// ones take RADIX_BITS, and fewer passes. On random int32 values under
// moduli up to 1000, the byte digits cost 11.7 against 11.1 ns a value at
// 385 values, 11.2 against 9.5 at 512 and 11.0 against 7.7 at 768 (the
// least of five runs).
constexpr unsigned BYTE_BITS = 8;
constexpr uint32_t BYTE_BUCKETS = 1u << BYTE_BITS;
constexpr unsigned BYTE_PASSES = (KEY_BITS + BYTE_BITS - 1) / BYTE_BITS;
constexpr int32_t BYTE_RADIX_MAX = 384;

struct ByteCounts {
  alignas(16) uint16_t of[BYTE_PASSES][BYTE_BUCKETS];
};

// The byte digit of `key` that pass `pass` sorts by, above the place.
size_t byte_digit(uint64_t key, unsigned pass) {
  return static_cast<size_t>(key >> (PLACE_BITS + BYTE_BITS * pass) &
                             (BYTE_BUCKETS - 1));
}

// How many keys have each digit value, per pass. A case has at most
// MAX_CASE_VALUES keys, so 16-bit counters do, and all three histograms
// then fit the first-level cache together.
struct DigitCounts {
  alignas(16) uint16_t of[RADIX_PASSES][RADIX_BUCKETS];
};
static_assert(MAX_CASE_VALUES <= UINT16_MAX, "counters must hold a case");

// The digits lie above the place. The digit of the last pass is the top of
// the key, which needs no mask because keys are narrower than the passes
// together.
template <unsigned PASS>
size_t digit(uint64_t key) {
  const auto shifted =
      static_cast<size_t>(key >> (PLACE_BITS + RADIX_BITS * PASS));
  return PASS + 1 == RADIX_PASSES ? shifted : shifted & (RADIX_BUCKETS - 1);
}

// Kernel: turns the counts of one pass into the place of the first key of
// each digit, the sum of the counts before it. No sum exceeds the case
// size, so the counters hold the places as well.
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
#else
  uint32_t total = 0;
  for (uint32_t bucket = 0; bucket < buckets; ++bucket) {
    const uint32_t count = counts[bucket];
    counts[bucket] = static_cast<uint16_t>(total);
    total += count;
  }
#endif
}

// One radix pass from `keys` into `out`: each key goes to the next place of
// its digit, in a loop of the pass's own so that the digit's shift is a
// constant. A pass whose digit is the same in every key moves nothing and
// returns false.
template <unsigned PASS>
[[gnu::always_inline]] inline bool radix_pass(const uint64_t* keys,
                                              int32_t count,
                                              DigitCounts& counts,
                                              uint64_t* out) {
  uint16_t* const offsets = counts.of[PASS];
  if (offsets[digit<PASS>(keys[0])] == count) return false;
  counts_to_offsets(offsets, RADIX_BUCKETS);
  // Unrolled, the loop's own counting costs less per key.
#pragma GCC unroll 4
  for (int32_t i = 0; i < count; ++i) {
    const uint64_t key = keys[i];
    out[offsets[digit<PASS>(key)]++] = key;
  }
  return true;
}

// The most keys that share one digit value, by the counts of one pass.
uint32_t largest_count(const uint16_t* counts) {
  uint32_t most = 0;
  for (uint32_t bucket = 0; bucket < RADIX_BUCKETS; ++bucket) {
    most = std::max<uint32_t>(most, counts[bucket]);
  }
  return most;
}

// Least-significant-digit radix sort of keys[0..count), using scratch of
// the same size and `counts` for the digit counts. Returns the array that
// holds the result.
//
// Keys that agree on the digits of the two upper passes can be no more
// than the keys that share a value of either of those digits. When that is
// at most FEW_SHARED, as it is for keys spread over their range, the pass
// of the lowest digit is left out, and an insertion sort after the upper
// passes puts the few keys that agree in order: it moves each key past
// fewer than FEW_SHARED others, and mostly past none, for less than a pass
// costs. Otherwise all three passes are made.
[[gnu::always_inline]] inline uint64_t* radix_sort(uint64_t* keys,
                                                   uint64_t* scratch,
                                                   int32_t count,
                                                   DigitCounts& counts) {
  static_assert(RADIX_PASSES == 3, "one call a pass");
  // The upper passes' digits are counted in one pass over the keys, and
  // the lowest pass's only if that pass is to be made.
  std::memset(counts.of[1], 0, 2 * sizeof counts.of[1]);
#pragma GCC unroll 4
  for (int32_t i = 0; i < count; ++i) {
    const uint64_t key = keys[i];
    ++counts.of[1][digit<1>(key)];
    ++counts.of[2][digit<2>(key)];
  }
  const bool few_agree = std::min(largest_count(counts.of[1]),
                                  largest_count(counts.of[2])) <= FEW_SHARED;
  if (!few_agree) {
    std::memset(counts.of[0], 0, sizeof counts.of[0]);
#pragma GCC unroll 4
    for (int32_t i = 0; i < count; ++i) {
      ++counts.of[0][digit<0>(keys[i])];
    }
    if (radix_pass<0>(keys, count, counts, scratch)) {
      std::swap(keys, scratch);
    }
  }
  if (radix_pass<1>(keys, count, counts, scratch)) {
    std::swap(keys, scratch);
  }
  if (radix_pass<2>(keys, count, counts, scratch)) {
    std::swap(keys, scratch);
  }
  if (few_agree) insertion_sort(keys, count);
  return keys;
}

// The bits above the place in which some of keys[0..count) differ.
uint64_t differing_bits(const uint64_t* keys, int32_t count) {
  uint64_t any = 0;
  uint64_t all = ~uint64_t{0};
  for (int32_t i = 0; i < count; ++i) {
    any |= keys[i];
    all &= keys[i];
  }
  return (any ^ all) & ~PLACE_MASK;
}

// Radix sort of keys[0..count) by digits of BYTE_BITS bits, for cases too
// small to repay histograms of RADIX_BUCKETS counters, using scratch of the
// same size and `counts`. Returns the array that holds the result.
//
// Only the digits that hold a bit in which keys differ are sorted by.
// When few keys share a value of either of the two highest of those, as
// when keys spread over their range, only those two are sorted by, and an
// insertion sort puts the few keys that agree on both in order, as in
// radix_sort.
uint64_t* byte_radix_sort(uint64_t* keys, uint64_t* scratch, int32_t count,
                          ByteCounts& counts) {
  const uint64_t differing = differing_bits(keys, count);
  // Keys that differ only in their places are in order already.
  if (differing == 0) return keys;
  // The two digits counted first, with the most keys that share a value of
  // each: the highest in which keys differ, or the second when they differ
  // only in the first, and the one below it. The others are counted only
  // if they are to be sorted by. (Keys are narrower than the digits
  // together, so the clamp's upper bound only tells the compiler so.)
  const unsigned top = std::clamp(
      (63 - PLACE_BITS - static_cast<unsigned>(__builtin_clzll(differing))) /
          BYTE_BITS,
      1u, BYTE_PASSES - 1);
  const unsigned second = top - 1;
  std::memset(counts.of[second], 0, 2 * sizeof counts.of[0]);
  uint32_t most_top = 0;
  uint32_t most_second = 0;
  for (int32_t i = 0; i < count; ++i) {
    most_top = std::max<uint32_t>(most_top,
                                  ++counts.of[top][byte_digit(keys[i], top)]);
    most_second = std::max<uint32_t>(
        most_second, ++counts.of[second][byte_digit(keys[i], second)]);
  }
  const bool few_agree = std::min(most_top, most_second) <= FEW_SHARED;
  unsigned first = second;
  if (!few_agree && second > 0) {
    std::memset(counts.of[0], 0, second * sizeof counts.of[0]);
    for (int32_t i = 0; i < count; ++i) {
      for (unsigned pass = 0; pass < second; ++pass) {
        ++counts.of[pass][byte_digit(keys[i], pass)];
      }
    }
    first = 0;
  }
  for (unsigned pass = first; pass <= top; ++pass) {
    if (byte_digit(differing, pass) == 0) continue;
    uint16_t* const offsets = counts.of[pass];
    counts_to_offsets(offsets, BYTE_BUCKETS);
    for (int32_t i = 0; i < count; ++i) {
      const uint64_t key = keys[i];
      scratch[offsets[byte_digit(key, pass)]++] = key;
    }
    std::swap(keys, scratch);
  }
  if (few_agree) insertion_sort(keys, count);
  return keys;
}

// Cases too large to rank and up to this size are first sorted by their
// top bits, in one pass; past it two passes of the radix sort cost less
// than the insertion sort after one. On random int32 values under moduli
// up to 1000 (ns a value, the least of seven runs, against the radix sorts
// alone): 65 values 9.8 against 14.3, 384 values 7.7 against 10.5, 768
// values 7.9 against 9.8, 1024 values 8.2 against 8.8, 1280 values 8.1
// against 7.2.
constexpr int32_t TOP_BITS_MAX = 1024;

// Sorts keys[0..count) into `scratch` by one counting pass over the
// highest bits in which they differ, about two buckets a key, then an
// insertion sort puts the keys that share those bits in order. Returns
// nullptr, having sorted nothing, when more than FEW_SHARED keys share a
// value of those bits, as when keys crowd in part of their range.
//
// Every build ranks its cases of up to 32 values, so a case here has at
// least 33, and at least 128 buckets: counts_to_offsets takes eight at a
// time.
uint64_t* top_bits_sort(uint64_t* keys, uint64_t* scratch, int32_t count,
                        uint16_t* counts) {
  const uint64_t differing = differing_bits(keys, count);
  // Keys that differ only in their places are in order already.
  if (differing == 0) return keys;
  const unsigned bits = std::min(
      RADIX_BITS, 1 + 32 -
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

// A case too large for the byte radix sort whose highest value is less
// than this much above its lowest is ordered by its distinct values: they
// are few, and their order gives every value's place by one pass of
// counting. Repetitive data and short values make such cases, and their
// keys, folded by parity, spread too far to spare the radix sort any
// pass: on the repetitive and short shapes, 10,001 values to a case,
// remsort took 0.485 against 0.774 s and 0.453 against 0.645 s (CPU time,
// medians of 9 alternating runs).
constexpr uint32_t NARROW_SPAN = 4096;

struct ValueCounts {
  uint16_t of[NARROW_SPAN];  // then the place of the first of each value
};

// The span of values[0..count): the highest less the lowest, as unsigned.
struct ValueRange {
  int32_t lowest;
  uint32_t span;
};

[[gnu::always_inline]] inline ValueRange value_range(const int32_t* values,
                                                     int32_t count) {
  int32_t lowest = values[0];
  int32_t highest = values[0];
  for (int32_t i = 1; i < count; ++i) {
    lowest = std::min(lowest, values[i]);
    highest = std::max(highest, values[i]);
  }
  return ValueRange{
      lowest, static_cast<uint32_t>(highest) - static_cast<uint32_t>(lowest)};
}

// The order's scratch, one case at a time.
thread_local uint64_t case_keys[MAX_CASE_VALUES];
static_assert(SMALL_CASE_MAX + 3 <= MAX_CASE_VALUES,
              "a small case is padded in place");
thread_local uint64_t case_scratch[MAX_CASE_VALUES];
thread_local DigitCounts case_counts;
thread_local ByteCounts case_byte_counts;
thread_local ValueCounts case_value_counts;
thread_local int32_t case_distinct[NARROW_SPAN];
thread_local uint16_t case_distinct_places[NARROW_SPAN];

// Orders a case as order_case promises. It has no kernels of its own, but
// its build for AVX2, where the compiler makes the keys four at a time,
// orders a case of 10,001 values 8% faster.
struct OrderPlaces {
  template <typename Isa>
  [[gnu::always_inline]] static void run(const int32_t* values, int32_t count,
                                         int32_t modulus, uint16_t* places) {
    if (count > BYTE_RADIX_MAX) {
      const ValueRange range = value_range(values, count);
      if (range.span < NARROW_SPAN) {
        order_narrow<Isa>(values, count, modulus, range, places);
        return;
      }
    }
    order_by_keys<Isa>(values, count, modulus, places);
  }

  // Orders a case whose values lie within NARROW_SPAN of each other: the
  // values are counted, the distinct ones ordered by their keys, and each
  // value then takes the next place of its own.
  template <typename Isa>
  [[gnu::always_inline]] static void order_narrow(const int32_t* values,
                                                  int32_t count,
                                                  int32_t modulus,
                                                  ValueRange range,
                                                  uint16_t* places) {
    const auto offset = [range](int32_t value) {
      return static_cast<uint32_t>(value) - static_cast<uint32_t>(range.lowest);
    };
    uint16_t* const counts = case_value_counts.of;
    std::memset(counts, 0, (range.span + 1) * sizeof counts[0]);
    for (int32_t i = 0; i < count; ++i) ++counts[offset(values[i])];
    int32_t distinct = 0;
    for (uint32_t k = 0; k <= range.span; ++k) {
      case_distinct[distinct] =
          static_cast<int32_t>(static_cast<uint32_t>(range.lowest) + k);
      distinct += counts[k] != 0 ? 1 : 0;
    }
    order_by_keys<Isa>(case_distinct, distinct, modulus, case_distinct_places);
    uint32_t next = 0;
    for (int32_t j = 0; j < distinct; ++j) {
      uint16_t& first = counts[offset(case_distinct[case_distinct_places[j]])];
      const uint32_t many = first;
      first = static_cast<uint16_t>(next);
      next += many;
    }
    for (int32_t i = 0; i < count; ++i) {
      places[counts[offset(values[i])]++] = static_cast<uint16_t>(i);
    }
  }

  // Orders a case by the keys of its values.
  template <typename Isa>
  [[gnu::always_inline]] static void order_by_keys(const int32_t* values,
                                                   int32_t count,
                                                   int32_t modulus,
                                                   uint16_t* places) {
    if (count < 2) {
      if (count == 1) places[0] = 0;
      return;
    }
    // Keys of equal values differ only in their places, and the order of
    // those does not matter.
    const KeyScheme scheme = key_scheme(modulus);
    uint64_t* const keys = case_keys;
    make_keys(values, count, scheme, keys);
    const uint64_t* sorted = keys;
    if (count <= most_ranked(Isa{})) {
      // Always as much padding as any case needs: a loop of as many turns
      // as this case needs would mispredict its end.
      for (int32_t i = 0; i < 3; ++i) keys[count + i] = SMALL_PADDING;
      rank_small_case(keys, count, places, Isa{});
      return;
    }
    static_assert(most_ranked(Baseline{}) >= 32, "top bits need 128 buckets");
    sorted = count <= TOP_BITS_MAX
                 ? top_bits_sort(keys, case_scratch, count, case_counts.of[0])
                 : nullptr;
    if (sorted == nullptr) {
      sorted =
          count <= BYTE_RADIX_MAX
              ? byte_radix_sort(keys, case_scratch, count, case_byte_counts)
              : radix_sort(keys, case_scratch, count, case_counts);
    }
    read_places(sorted, count, places);
  }
};

}  // namespace

void order_case(const int32_t* values, int32_t count, int32_t modulus,
                uint16_t* places) {
  run_kernels<OrderPlaces>(values, count, modulus, places);
}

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

uint64_t order_key(int32_t value, const KeyScheme& scheme) {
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
