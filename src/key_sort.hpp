// The key sort: puts unsigned keys in ascending order and gives back, in
// that order, the places they came from. What a key stands for is the
// caller's; the sort only compares keys as numbers.
//
// Each key carries its place in its low PLACE_BITS bits (with_place), so
// that no two keys are equal and every correct sort gives the same order:
// the ways of sorting below differ only in speed, and the count of keys
// picks one by the build's limits (sort_limits). One sort runs at a time,
// in scratch of the sort's own.
#pragma once

#include <cstdint>

#include "dispatch.hpp"
#include "key_rank.hpp"

// The width of a key's place, and so the most keys sorted at once.
constexpr unsigned PLACE_BITS = 14;
constexpr int32_t MOST_SORTED_KEYS = int32_t{1} << PLACE_BITS;

// The widest key the sort takes, without its place.
constexpr unsigned SORT_KEY_BITS = 36;

// `key`, of at most SORT_KEY_BITS bits, with `place` below it.
inline uint64_t with_place(uint64_t key, int32_t place) {
  return key << PLACE_BITS | static_cast<uint32_t>(place);
}

// How many keys past the last sort_keys may overwrite.
constexpr int32_t SORT_PADDING = 3;

// The largest count of keys that each way of sorting takes, in the order
// the sort tries them. Up to `ranked`, each key is ranked against all the
// others (key_rank.hpp). Up to `by_top_bits`, keys are sorted by one
// counting pass over their top bits and an insertion sort, unless many
// crowd into one part of their range. Those, and larger cases, are radix
// sorted: up to `by_bytes` by byte digits, whose histograms cost little
// beside the keys, and beyond by wider digits, in fewer passes.
struct SortLimits {
  int32_t ranked;
  int32_t by_top_bits;
  int32_t by_bytes;
};

// Each build ranks up to the count where the radix sort of byte digits
// becomes as cheap, which is where its kernel's vectors make the
// difference; each other limit is where one way of sorting overtakes the
// next (bench/NOTES.md has the figures).
constexpr SortLimits sort_limits(Baseline) { return SortLimits{32, 1024, 384}; }
#if REMSORT_AVX2
constexpr SortLimits sort_limits(Avx2) { return SortLimits{64, 1024, 384}; }
#endif

// The limits of the build of `kernels`, which this build must hold.
inline SortLimits sort_limits(Kernels kernels) {
#if REMSORT_AVX2
  if (kernels == Kernels::avx2) return sort_limits(Avx2{});
#endif
  (void)kernels;
  return sort_limits(Baseline{});
}

// The most keys that may share the digits a sort has passed over for the
// rest to be left to an insertion sort, which then moves each key past
// fewer than this many others. Keys spread over their range share a digit
// value about ten times at most in a case of 10,001 keys.
constexpr uint32_t FEW_SHARED = 16;

// sort_keys for more keys than the build ranks.
void sort_many_keys(uint64_t* keys, int32_t count, uint16_t* places, Baseline);
#if REMSORT_AVX2
REMSORT_AVX2_BUILD void sort_many_keys(uint64_t* keys, int32_t count,
                                       uint16_t* places, Avx2);
#endif

// Sets places[0..count) to the places of keys[0..count), made by
// with_place, in the order of the keys: the lowest key's place comes
// first. For 1 <= count <= MOST_SORTED_KEYS. The sort overwrites
// keys[0..count + SORT_PADDING). Inline, so that the smallest cases go
// straight to the ranking.
template <typename Isa>
inline void sort_keys(uint64_t* keys, int32_t count, uint16_t* places,
                      Isa isa) {
  if (count <= sort_limits(isa).ranked) {
    rank_keys(keys, count, places, isa);
  } else {
    sort_many_keys(keys, count, places, isa);
  }
}
