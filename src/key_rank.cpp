#include "key_rank.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "key_format.hpp"

namespace {

// Keys are ranked four to a group: keys[count] up to the end of the last
// group hold RANK_PADDING, above every key.
constexpr uint64_t RANK_PADDING = INT64_MAX;
static_assert(SORT_PADDING == 3, "a group of four keys has room for three");
static_assert(SORT_KEY_BITS + PLACE_BITS < 63, "keys stay below the padding");

// Kernel: sets places[0..count), for 4 * GROUPS - 3 <= count <= 4 * GROUPS,
// from keys that are all different, keys[count..4 * GROUPS) being padding.
// Every key is compared with all GROUPS groups of four, so that no loop
// turns with the data but the one over the case's keys.
template <size_t GROUPS>
void rank_groups(const uint64_t* keys, int32_t count, uint16_t* places,
                 Baseline) {
#if REMSORT_SSE2
  // SSE2 has no comparison of 64-bit integers, but keys are below 2^53, so
  // doubles hold them exactly and compare as they do, two at a time.
  static_assert(SORT_KEY_BITS + PLACE_BITS <= 53, "a double holds a key");
  alignas(16) double exact[4 * GROUPS];
  for (size_t j = 0; j < 4 * GROUPS; ++j) {
    exact[j] = static_cast<double>(static_cast<int64_t>(keys[j]));
  }
  for (int32_t i = 0; i < count; ++i) {
    const __m128d own = _mm_set1_pd(exact[i]);
    // Minus one in a lane for each key below.
    __m128i below = _mm_setzero_si128();
#pragma GCC unroll 16
    for (size_t j = 0; j < 4 * GROUPS; j += 2) {
      const __m128d others = _mm_load_pd(exact + j);
      below = _mm_sub_epi64(below, _mm_castpd_si128(_mm_cmplt_pd(others, own)));
    }
    below = _mm_add_epi64(below, _mm_unpackhi_epi64(below, below));
    places[_mm_cvtsi128_si32(below)] = static_cast<uint16_t>(i);
  }
#elif REMSORT_NEON
  // NEON compares 64-bit unsigned lanes, so the keys themselves, two at a
  // time.
  for (int32_t i = 0; i < count; ++i) {
    const uint64x2_t own = vdupq_n_u64(keys[i]);
    // Minus one in a lane for each key below.
    uint64x2_t below = vdupq_n_u64(0);
#pragma GCC unroll 16
    for (size_t j = 0; j < 4 * GROUPS; j += 2) {
      below = vsubq_u64(below, vcltq_u64(vld1q_u64(keys + j), own));
    }
    places[vaddvq_u64(below)] = static_cast<uint16_t>(i);
  }
#else
  for (int32_t i = 0; i < count; ++i) {
    uint32_t below = 0;
    for (size_t j = 0; j < 4 * GROUPS; ++j) {
      below += keys[j] < keys[i] ? 1 : 0;
    }
    places[below] = static_cast<uint16_t>(i);
  }
#endif
}

#if REMSORT_AVX2
// As the baseline's, with each group of four keys in a register of its
// own, compared with every key in turn.
template <size_t GROUPS>
REMSORT_AVX2_BUILD void rank_groups(const uint64_t* keys, int32_t count,
                                    uint16_t* places, Avx2) {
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
#endif

// A build's rank_groups<1> to rank_groups<N>, by the number of groups less
// one, for N groups of four keys that hold the most it ranks.
template <typename Isa>
using Ranker = void (*)(const uint64_t*, int32_t, uint16_t*, Isa);

template <typename Isa, size_t... LESS_ONE>
constexpr std::array<Ranker<Isa>, sizeof...(LESS_ONE)> rankers(
    std::index_sequence<LESS_ONE...>) {
  return {{&rank_groups<LESS_ONE + 1>...}};
}

template <typename Isa>
constexpr auto RANKERS = rankers<Isa>(
    std::make_index_sequence<(sort_limits(Isa{}).ranked + 3) / 4>());

template <typename Isa>
[[gnu::always_inline]] inline void rank_with(uint64_t* keys, int32_t count,
                                             uint16_t* places) {
  // Always as much padding as any case needs: a loop of as many turns as
  // this case needs would mispredict its end.
  for (int32_t i = 0; i < SORT_PADDING; ++i) keys[count + i] = RANK_PADDING;
  const auto groups = static_cast<size_t>((count + 3) / 4);
  RANKERS<Isa>[groups - 1](keys, count, places, Isa{});
}

}  // namespace

void rank_keys(uint64_t* keys, int32_t count, uint16_t* places, Baseline) {
  rank_with<Baseline>(keys, count, places);
}

#if REMSORT_AVX2
REMSORT_AVX2_BUILD void rank_keys(uint64_t* keys, int32_t count,
                                  uint16_t* places, Avx2) {
  rank_with<Avx2>(keys, count, places);
}
#endif
