// The key sort's terms, which the sort and its ranking kernel share: how a
// key carries its place, how far past the keys a sort may write, and the
// counts of keys up to which each build takes each way of sorting.
#pragma once

#include <cstdint>

#include "dispatch.hpp"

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
