// Digit runs: where a run of decimal digits ends and its value, found from
// the sixteen bytes that end at its last digit with no branch on its length.
// A run of up to EXACT_RUN_DIGITS digits is valued exactly; a longer one is
// carried on sixteen digits at a time in 32-bit wrapping arithmetic, as
// 32-bit accumulation of its digits would give.
//
// Every function here may read the sixteen bytes before the run and the
// sixteen after its end, which the input buffer keeps readable.
#pragma once

#include <algorithm>
#include <cstdint>

#include "byte_masks.hpp"
#include "dispatch.hpp"
#include "value_text.hpp"

// White space is a blank or one of the five bytes from tab to carriage
// return.
inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline bool is_sign(char c) { return c == '+' || c == '-'; }

// The value of a magnitude and its sign, in 32-bit wrapping arithmetic.
// There is no branch on the sign, which on mixed data would be
// mispredicted half the time.
inline int32_t signed_value(uint32_t magnitude, bool negative) {
  const uint32_t mask = 0u - static_cast<uint32_t>(negative);
  return static_cast<int32_t>((magnitude ^ mask) - mask);
}

// 10^n modulo 2^32, for carrying a long run on in 32-bit arithmetic.
constexpr uint32_t POWERS_OF_TEN_WRAPPED[EXACT_RUN_DIGITS + 1] = {
    1u,          10u,         100u,       1000u,       10000u,      100000u,
    1000000u,    10000000u,   100000000u, 1000000000u, 1410065408u, 1215752192u,
    3567587328u, 1316134912u, 276447232u, 2764472320u, 1874919424u};

// Kernel, plain twin: the value of the `length` (0 to 64) digits that end at
// `end`, or of their last sixteen when there are more.
inline uint64_t run_value(const char* end, unsigned length, Plain) {
  uint64_t value = 0;
  for (const char* d = end - std::min(length, EXACT_RUN_DIGITS); d < end; ++d) {
    value = value * 10 + static_cast<unsigned>(*d - '0');
  }
  return value;
}

#if REMSORT_SSE2 || REMSORT_NEON
// Loaded from LAST_DIGITS + n, a mask that keeps the low four bits of the
// last n of sixteen bytes, or of all sixteen for n up to 64: of digits,
// their values.
struct LastDigitMasks {
  alignas(16) unsigned char of[80];
};

constexpr LastDigitMasks last_digit_masks() {
  LastDigitMasks masks{};
  for (int i = 16; i < 80; ++i) masks.of[i] = 0x0F;
  return masks;
}

constexpr LastDigitMasks LAST_DIGITS = last_digit_masks();
#endif

#if REMSORT_SSE2
// The digit values of the `length` bytes that end at `end`, and zeros in
// the bytes before them.
inline __m128i last_digits(const char* end, unsigned length) {
  const __m128i bytes =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
  const __m128i keep = _mm_loadu_si128(
      reinterpret_cast<const __m128i*>(LAST_DIGITS.of + length));
  return _mm_and_si128(bytes, keep);
}

// As the plain twin's: pairs, then fours, then eights of digits by
// multiply-adds on 16-bit lanes, the most significant first.
[[gnu::always_inline]] inline uint64_t run_value(const char* end,
                                                 unsigned length, Sse2) {
  const __m128i digits = last_digits(end, length);
  const __m128i zero = _mm_setzero_si128();
  const __m128i tens = _mm_set_epi16(1, 10, 1, 10, 1, 10, 1, 10);
  const __m128i hundreds = _mm_set_epi16(1, 100, 1, 100, 1, 100, 1, 100);
  const __m128i ten_thousands =
      _mm_set_epi16(1, 10000, 1, 10000, 1, 10000, 1, 10000);
  const __m128i pairs =
      _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(digits, zero), tens),
                      _mm_madd_epi16(_mm_unpackhi_epi8(digits, zero), tens));
  const __m128i fours = _mm_madd_epi16(pairs, hundreds);
  const __m128i eights =
      _mm_madd_epi16(_mm_packs_epi32(fours, fours), ten_thousands);
  const auto high = static_cast<uint32_t>(_mm_cvtsi128_si32(eights));
  const auto low =
      static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(eights, 4)));
  return uint64_t{high} * 100000000 + low;
}
#endif

#if REMSORT_NEON
// The digit values of the `length` bytes that end at `end`, and zeros in
// the bytes before them.
inline uint8x16_t last_digits(const char* end, unsigned length) {
  const uint8x16_t bytes = vld1q_u8(reinterpret_cast<const uint8_t*>(end - 16));
  return vandq_u8(bytes, vld1q_u8(LAST_DIGITS.of + length));
}

// As the plain twin's: pairs, then fours, then eights of digits, each the
// more significant times its weight added to the other by a widening
// pairwise addition, the most significant first.
[[gnu::always_inline]] inline uint64_t run_value(const char* end,
                                                 unsigned length, Neon) {
  const uint8x16_t tens = vreinterpretq_u8_u16(vdupq_n_u16(0x010A));
  const uint16x8_t hundreds = vreinterpretq_u16_u32(vdupq_n_u32(0x10064));
  const uint32x4_t ten_thousands =
      vreinterpretq_u32_u64(vdupq_n_u64(0x100002710));
  const uint16x8_t pairs = vpaddlq_u8(vmulq_u8(last_digits(end, length), tens));
  const uint32x4_t fours = vpaddlq_u16(vmulq_u16(pairs, hundreds));
  const uint64x2_t eights = vpaddlq_u32(vmulq_u32(fours, ten_thousands));
  return vgetq_lane_u64(eights, 0) * 100000000 + vgetq_lane_u64(eights, 1);
}
#endif

#if REMSORT_AVX2
// As the SSE2 build's, with pairs of digits taken by one multiply-add of
// bytes.
REMSORT_AVX2_BUILD inline uint64_t run_value(const char* end, unsigned length,
                                             Avx2) {
  const __m128i pairs = _mm_maddubs_epi16(
      last_digits(end, length),
      _mm_set_epi8(1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10));
  const __m128i fours =
      _mm_madd_epi16(pairs, _mm_set_epi16(1, 100, 1, 100, 1, 100, 1, 100));
  const __m128i eights =
      _mm_madd_epi16(_mm_packus_epi32(fours, fours),
                     _mm_set_epi16(1, 10000, 1, 10000, 1, 10000, 1, 10000));
  const auto high = static_cast<uint32_t>(_mm_cvtsi128_si32(eights));
  const auto low = static_cast<uint32_t>(_mm_extract_epi32(eights, 1));
  return uint64_t{high} * 100000000 + low;
}
#endif

// How many of the sixteen bytes from `d` are digits before the first that
// is not.
template <typename Isa>
[[gnu::always_inline]] inline unsigned leading_digits(const char* d, Isa) {
  static_assert(EXACT_RUN_DIGITS == 16, "a digit run is read 16 bytes a time");
  const ByteBits<16> digit = bits(in_range(load_bytes<16>(d, Isa{}), '0', '9'));
  return static_cast<unsigned>(__builtin_ctz(~digit | 1u << EXACT_RUN_DIGITS));
}

// Carries `magnitude` on over the digit run at `d`, sixteen digits at a
// time in 32-bit wrapping arithmetic, and returns where the run ends: at
// the latest at the sentinel after the bytes in hand.
template <typename Isa>
[[gnu::always_inline]] inline char* carry_digits(char* d, uint32_t& magnitude,
                                                 Isa) {
  for (;;) {
    const unsigned length = leading_digits(d, Isa{});
    d += length;
    magnitude = magnitude * POWERS_OF_TEN_WRAPPED[length] +
                static_cast<uint32_t>(run_value(d, length, Isa{}));
    if (length < EXACT_RUN_DIGITS) return d;
  }
}

// A digit run: where it ends, and its value, exact for up to
// EXACT_RUN_DIGITS digits and kept to its low 32 bits beyond.
struct DigitRun {
  char* end;
  uint64_t value;
};

// Reads the digit run at `d`, which may be empty. A run of up to sixteen
// digits, which is nearly every run, is measured and valued with no branch
// on its length: a branch on 9 against 10 digits would be mispredicted half
// the time.
template <typename Isa>
[[gnu::always_inline]] inline DigitRun read_digit_run(char* d, Isa) {
  const unsigned length = leading_digits(d, Isa{});
  DigitRun run{d + length, run_value(d + length, length, Isa{})};
  if (length == EXACT_RUN_DIGITS) {
    // A run of exactly sixteen digits keeps its exact value.
    auto magnitude = static_cast<uint32_t>(run.value);
    char* const end = carry_digits(run.end, magnitude, Isa{});
    if (end != run.end) run = DigitRun{end, magnitude};
  }
  return run;
}
