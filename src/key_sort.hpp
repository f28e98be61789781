// The key sort: puts unsigned keys in ascending order and gives back, in
// that order, the places they came from. What a key stands for is the
// caller's; the sort only compares keys as numbers.
//
// Each key carries its place in its low PLACE_BITS bits (with_place), so
// that no two keys are equal and every correct sort gives the same order:
// the ways of sorting below differ only in speed, and the count of keys
// picks one by the build's limits (sort_limits, key_format.hpp). One sort
// runs at a time, in scratch of the sort's own.
#pragma once

#include <cstdint>

#include "dispatch.hpp"
#include "key_format.hpp"
#include "key_rank.hpp"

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
