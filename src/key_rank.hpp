// The ranking of a small case's keys, the key sort's way for its smallest
// cases: each key's place in the order is the number of keys below it,
// found by comparing every key with all the others. That takes no branch
// on the keys, but work that grows with the square of the count, so each
// build ranks only up to sort_limits(Isa{}).ranked keys.
#pragma once

#include <cstdint>

#include "dispatch.hpp"

// Kernel: sort_keys for 1 <= count <= sort_limits(Isa{}).ranked.
void rank_keys(uint64_t* keys, int32_t count, uint16_t* places, Baseline);
#if REMSORT_AVX2
REMSORT_AVX2_BUILD void rank_keys(uint64_t* keys, int32_t count,
                                  uint16_t* places, Avx2);
#endif
