// Tests of many bytes at once, one bit a byte: the reader's vector
// instructions, written once for each instruction set, beside a plain
// definition with the same results for builds that have none.
//
// load_bytes<N>(p, isa) holds the N bytes from p (N a multiple of 16, at
// most 64); equal() and in_range() test each of them; tests combine with |
// and and_not(); bits() gives one bit for each byte that passed, the first
// byte in the lowest bit. Code written against these alone runs on every
// build, and each build's tests compile to its own instructions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "byte_order.hpp"
#include "dispatch.hpp"

// One bit for each of N bytes.
template <unsigned N>
using ByteBits = std::conditional_t<N <= 32, uint32_t, uint64_t>;

// The plain twin, eight bytes to a word, the first byte lowest: a test is
// the high bit of each byte that passed, made by arithmetic that no carry
// crosses from one byte to the next. Every build holds it, so that the
// tests can hold the others to it.
namespace plain_bytes {
constexpr uint64_t ONES = 0x0101010101010101u;
constexpr uint64_t HIGH = 0x8080808080808080u;
constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Fu;

// The high bit of each byte of `x` that is 0.
inline uint64_t zero_bytes(uint64_t x) {
  return ~(((x & LOW7) + LOW7) | x | LOW7);
}

// Each byte of `x` less the byte `y`, modulo 256.
inline uint64_t byte_differences(uint64_t x, uint64_t y) {
  return ((x | HIGH) - (y & LOW7)) ^ ((x ^ ~y) & HIGH);
}

// The high bit of each byte of `x` below `n`, for n of at most 128.
inline uint64_t bytes_below(uint64_t x, unsigned n) {
  return ~(((x & LOW7) + ONES * (128 - n)) | x) & HIGH;
}
}  // namespace plain_bytes

template <unsigned N>
struct PlainBytes {
  uint64_t word[N / 8];
};

template <unsigned N>
struct PlainTest {
  uint64_t word[N / 8];
};

template <unsigned N>
inline PlainBytes<N> load_bytes(const char* p, Plain) {
  PlainBytes<N> bytes;
  for (size_t k = 0; k < N / 8; ++k) {
    uint64_t word = 0;
    std::memcpy(&word, p + 8 * k, sizeof word);
    bytes.word[k] = little_endian(word);
  }
  return bytes;
}

template <unsigned N>
inline PlainTest<N> equal(const PlainBytes<N>& bytes, char c) {
  PlainTest<N> test;
  const uint64_t all_c = plain_bytes::ONES * static_cast<unsigned char>(c);
  for (unsigned k = 0; k < N / 8; ++k) {
    test.word[k] = plain_bytes::zero_bytes(bytes.word[k] ^ all_c);
  }
  return test;
}

// For ranges of fewer than 128 values, as every range tested here is.
template <unsigned N>
inline PlainTest<N> in_range(const PlainBytes<N>& bytes, char low, char high) {
  PlainTest<N> test;
  const uint64_t all_low = plain_bytes::ONES * static_cast<unsigned char>(low);
  const unsigned span =
      static_cast<unsigned char>(static_cast<unsigned char>(high - low) + 1);
  for (unsigned k = 0; k < N / 8; ++k) {
    test.word[k] = plain_bytes::bytes_below(
        plain_bytes::byte_differences(bytes.word[k], all_low), span);
  }
  return test;
}

template <unsigned N>
inline PlainTest<N> operator|(const PlainTest<N>& a, const PlainTest<N>& b) {
  PlainTest<N> test;
  for (unsigned k = 0; k < N / 8; ++k) test.word[k] = a.word[k] | b.word[k];
  return test;
}

template <unsigned N>
inline PlainTest<N> and_not(const PlainTest<N>& test,
                            const PlainTest<N>& except) {
  PlainTest<N> result;
  for (unsigned k = 0; k < N / 8; ++k) {
    result.word[k] = test.word[k] & ~except.word[k];
  }
  return result;
}

// The high bits of a word gathered into its top byte by one multiplication.
template <unsigned N>
inline ByteBits<N> bits(const PlainTest<N>& test) {
  ByteBits<N> all = 0;
  for (unsigned k = 0; k < N / 8; ++k) {
    const uint64_t gathered = (test.word[k] >> 7) * 0x0102040810204080u >> 56;
    all |= static_cast<ByteBits<N>>(gathered) << (8 * k);
  }
  return all;
}

#if REMSORT_SSE2
// SSE2, sixteen bytes a register. A test is all ones in each byte that
// passed.
template <unsigned N>
struct Sse2Bytes {
  static_assert(N % 16 == 0 && N <= 64, "whole registers of a window");
  __m128i lane[N / 16];
};

template <unsigned N>
[[gnu::always_inline]] inline Sse2Bytes<N> load_bytes(const char* p, Sse2) {
  Sse2Bytes<N> bytes;
#pragma GCC unroll 4
  for (unsigned k = 0; k < N / 16; ++k) {
    bytes.lane[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + k);
  }
  return bytes;
}

template <unsigned N>
[[gnu::always_inline]] inline Sse2Bytes<N> equal(const Sse2Bytes<N>& bytes,
                                                 char c) {
  Sse2Bytes<N> test;
#pragma GCC unroll 4
  for (unsigned k = 0; k < N / 16; ++k) {
    test.lane[k] = _mm_cmpeq_epi8(bytes.lane[k], _mm_set1_epi8(c));
  }
  return test;
}

// A byte lies in [low, high] when it is at most high - low above low,
// unsigned: the smaller of the two is then itself.
template <unsigned N>
[[gnu::always_inline]] inline Sse2Bytes<N> in_range(const Sse2Bytes<N>& bytes,
                                                    char low, char high) {
  Sse2Bytes<N> test;
#pragma GCC unroll 4
  for (unsigned k = 0; k < N / 16; ++k) {
    const __m128i above = _mm_sub_epi8(bytes.lane[k], _mm_set1_epi8(low));
    const __m128i most = _mm_set1_epi8(static_cast<char>(high - low));
    test.lane[k] = _mm_cmpeq_epi8(_mm_min_epu8(above, most), above);
  }
  return test;
}

template <unsigned N>
[[gnu::always_inline]] inline Sse2Bytes<N> operator|(const Sse2Bytes<N>& a,
                                                     const Sse2Bytes<N>& b) {
  Sse2Bytes<N> test;
#pragma GCC unroll 4
  for (unsigned k = 0; k < N / 16; ++k) {
    test.lane[k] = _mm_or_si128(a.lane[k], b.lane[k]);
  }
  return test;
}

// The bytes that passed `test` and not `except`.
template <unsigned N>
[[gnu::always_inline]] inline Sse2Bytes<N> and_not(const Sse2Bytes<N>& test,
                                                   const Sse2Bytes<N>& except) {
  Sse2Bytes<N> result;
#pragma GCC unroll 4
  for (unsigned k = 0; k < N / 16; ++k) {
    result.lane[k] = _mm_andnot_si128(except.lane[k], test.lane[k]);
  }
  return result;
}

template <unsigned N>
[[gnu::always_inline]] inline ByteBits<N> bits(const Sse2Bytes<N>& test) {
  ByteBits<N> all = 0;
#pragma GCC unroll 4
  for (unsigned k = 0; k < N / 16; ++k) {
    all |= ByteBits<N>{static_cast<uint16_t>(_mm_movemask_epi8(test.lane[k]))}
           << (16 * k);
  }
  return all;
}
#endif

#if REMSORT_AVX2
// AVX2, thirty-two bytes a register, for the windows; sixteen bytes take
// the SSE2 tests, which the AVX2 build encodes as its own. These are
// not forced inline: the code that calls them is written once for every
// build, and they can only be inlined once it has been inlined into a
// function built for AVX2 itself.
template <unsigned N>
struct Avx2Bytes {
  static_assert(N % 32 == 0 && N <= 64, "whole registers of a window");
  __m256i lane[N / 32];
};

template <unsigned N, typename = std::enable_if_t<N % 32 == 0>>
REMSORT_AVX2_BUILD inline Avx2Bytes<N> load_bytes(const char* p, Avx2) {
  Avx2Bytes<N> bytes;
#pragma GCC unroll 4
  for (unsigned k = 0; k < N / 32; ++k) {
    bytes.lane[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p) + k);
  }
  return bytes;
}

template <unsigned N>
REMSORT_AVX2_BUILD inline Avx2Bytes<N> equal(const Avx2Bytes<N>& bytes,
                                             char c) {
  Avx2Bytes<N> test;
#pragma GCC unroll 4
  for (unsigned k = 0; k < N / 32; ++k) {
    test.lane[k] = _mm256_cmpeq_epi8(bytes.lane[k], _mm256_set1_epi8(c));
  }
  return test;
}

template <unsigned N>
REMSORT_AVX2_BUILD inline Avx2Bytes<N> in_range(const Avx2Bytes<N>& bytes,
                                                char low, char high) {
  Avx2Bytes<N> test;
#pragma GCC unroll 4
  for (unsigned k = 0; k < N / 32; ++k) {
    const __m256i above = _mm256_sub_epi8(bytes.lane[k], _mm256_set1_epi8(low));
    const __m256i most = _mm256_set1_epi8(static_cast<char>(high - low));
    test.lane[k] = _mm256_cmpeq_epi8(_mm256_min_epu8(above, most), above);
  }
  return test;
}

template <unsigned N>
REMSORT_AVX2_BUILD inline Avx2Bytes<N> operator|(const Avx2Bytes<N>& a,
                                                 const Avx2Bytes<N>& b) {
  Avx2Bytes<N> test;
#pragma GCC unroll 4
  for (unsigned k = 0; k < N / 32; ++k) {
    test.lane[k] = _mm256_or_si256(a.lane[k], b.lane[k]);
  }
  return test;
}

template <unsigned N>
REMSORT_AVX2_BUILD inline Avx2Bytes<N> and_not(const Avx2Bytes<N>& test,
                                               const Avx2Bytes<N>& except) {
  Avx2Bytes<N> result;
#pragma GCC unroll 4
  for (unsigned k = 0; k < N / 32; ++k) {
    result.lane[k] = _mm256_andnot_si256(except.lane[k], test.lane[k]);
  }
  return result;
}

template <unsigned N>
REMSORT_AVX2_BUILD inline ByteBits<N> bits(const Avx2Bytes<N>& test) {
  ByteBits<N> all = 0;
#pragma GCC unroll 4
  for (unsigned k = 0; k < N / 32; ++k) {
    all |=
        ByteBits<N>{static_cast<uint32_t>(_mm256_movemask_epi8(test.lane[k]))}
        << (32 * k);
  }
  return all;
}
#endif

#if REMSORT_NEON
// NEON, sixteen bytes a register. A test is all ones in each byte that
// passed.
template <unsigned N>
struct NeonBytes {
  static_assert(N % 16 == 0 && N <= 64, "whole registers of a window");
  uint8x16_t lane[N / 16];
};

template <unsigned N>
[[gnu::always_inline]] inline NeonBytes<N> load_bytes(const char* p, Neon) {
  NeonBytes<N> bytes;
  for (size_t k = 0; k < N / 16; ++k) {
    bytes.lane[k] = vld1q_u8(reinterpret_cast<const uint8_t*>(p) + 16 * k);
  }
  return bytes;
}

template <unsigned N>
[[gnu::always_inline]] inline NeonBytes<N> equal(const NeonBytes<N>& bytes,
                                                 char c) {
  NeonBytes<N> test;
  for (unsigned k = 0; k < N / 16; ++k) {
    test.lane[k] = vceqq_u8(bytes.lane[k], vdupq_n_u8(static_cast<uint8_t>(c)));
  }
  return test;
}

// A byte lies in [low, high] when it is at most high - low above low,
// unsigned.
template <unsigned N>
[[gnu::always_inline]] inline NeonBytes<N> in_range(const NeonBytes<N>& bytes,
                                                    char low, char high) {
  NeonBytes<N> test;
  for (unsigned k = 0; k < N / 16; ++k) {
    const uint8x16_t above =
        vsubq_u8(bytes.lane[k], vdupq_n_u8(static_cast<uint8_t>(low)));
    test.lane[k] =
        vcleq_u8(above, vdupq_n_u8(static_cast<uint8_t>(high - low)));
  }
  return test;
}

template <unsigned N>
[[gnu::always_inline]] inline NeonBytes<N> operator|(const NeonBytes<N>& a,
                                                     const NeonBytes<N>& b) {
  NeonBytes<N> test;
  for (unsigned k = 0; k < N / 16; ++k) {
    test.lane[k] = vorrq_u8(a.lane[k], b.lane[k]);
  }
  return test;
}

// The bytes that passed `test` and not `except`.
template <unsigned N>
[[gnu::always_inline]] inline NeonBytes<N> and_not(const NeonBytes<N>& test,
                                                   const NeonBytes<N>& except) {
  NeonBytes<N> result;
  for (unsigned k = 0; k < N / 16; ++k) {
    result.lane[k] = vbicq_u8(test.lane[k], except.lane[k]);
  }
  return result;
}

// NEON has no instruction that gathers a bit from each byte. Each byte
// that passed keeps the bit of its place among eight bytes, and pairwise
// additions of neighbouring bytes then sum each eight into one byte, the
// first eight into the lowest.
template <unsigned N>
[[gnu::always_inline]] inline ByteBits<N> bits(const NeonBytes<N>& test) {
  const uint8x16_t places =
      vreinterpretq_u8_u64(vdupq_n_u64(0x8040201008040201));
  uint8x16_t weighed[N / 16];
  for (unsigned k = 0; k < N / 16; ++k) {
    weighed[k] = vandq_u8(test.lane[k], places);
  }
  if constexpr (N == 64) {
    const uint8x16_t fours = vpaddq_u8(vpaddq_u8(weighed[0], weighed[1]),
                                       vpaddq_u8(weighed[2], weighed[3]));
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(fours, fours)), 0);
  } else if constexpr (N == 32) {
    const uint8x16_t pairs = vpaddq_u8(weighed[0], weighed[1]);
    const uint8x16_t fours = vpaddq_u8(pairs, pairs);
    return vgetq_lane_u32(vreinterpretq_u32_u8(vpaddq_u8(fours, fours)), 0);
  } else {
    const uint8x16_t pairs = vpaddq_u8(weighed[0], weighed[0]);
    const uint8x16_t fours = vpaddq_u8(pairs, pairs);
    return vgetq_lane_u16(vreinterpretq_u16_u8(vpaddq_u8(fours, fours)), 0);
  }
}
#endif
