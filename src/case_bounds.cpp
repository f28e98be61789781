#include "case_bounds.hpp"

#include <cstddef>
#include <cstring>

#include "byte_masks.hpp"
#include "byte_order.hpp"
#include "dispatch.hpp"
#include "order.hpp"

namespace {

using Bits = uint64_t;
constexpr unsigned BYTES = 64;
constexpr Bits ALL = ~Bits{0};
constexpr Bits TOP = Bits{1} << (BYTES - 1);

// The number of set bits, by adding neighbouring fields: the baseline
// instruction sets have no instruction for it, and the library's function
// is a call.
inline int32_t bit_count(Bits bits, Plain) {
  bits -= bits >> 1 & 0x5555555555555555u;
  bits = (bits & 0x3333333333333333u) + (bits >> 2 & 0x3333333333333333u);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int32_t>(bits * 0x0101010101010101u >> 56);
}

#if REMSORT_AVX2
// One instruction: the AVX2 build's target holds POPCNT, and the dispatch
// takes that build only where the processor has it.
REMSORT_AVX2_BUILD inline int32_t bit_count(Bits bits, Avx2) {
  return __builtin_popcountll(bits);
}
#endif

unsigned lowest_bit(Bits bits) {
  return static_cast<unsigned>(__builtin_ctzll(bits));
}

// What the scan needs of a window: its digits, the first digit of each
// run, and its stray bytes, each masked to the bytes in hand.
struct Window {
  Bits digit;
  Bits firsts;
  Bits stray;
  Bits sign;
};

// The window at q, of which the bytes under `held` are in hand, after a
// window whose last byte was a digit when digit_before is 1 and a sign
// when sign_before is 1. `unseen` marks the last byte in hand when that
// byte is inside the window and more bytes are to come, which judge a sign
// there.
template <typename Isa>
[[gnu::always_inline]] inline Window window_at(const char* q, Bits held,
                                               Bits unseen, Bits digit_before,
                                               Bits sign_before) {
  const auto bytes = load_bytes<BYTES>(q, Isa{});
  const Bits digit_byte = bits(in_range(bytes, '0', '9'));
  const Bits space_byte = bits(equal(bytes, ' ') | in_range(bytes, '\t', '\r'));
  const Bits sign_byte = bits(equal(bytes, '-') | equal(bytes, '+'));
  const Bits digit = digit_byte & held;
  // A byte that is neither, and a sign not before a digit. A sign at the
  // window's last byte is judged by the next window, and one at the last
  // byte in hand by the bytes still to come.
  const Bits followed = (digit >> 1) | TOP | unseen;
  const Bits stray = (~(digit_byte | space_byte | sign_byte) |
                      (sign_byte & ~followed) | (sign_before & ~digit & 1)) &
                     held;
  return Window{digit, digit & ~(digit << 1 | digit_before), stray,
                sign_byte & held};
}

// Where the case ends when its last value, the `left`th digit run to start
// in window `w` at q, starts there, or that it is odd when a stray byte
// comes first. `held` says which of the window's bytes are in hand. Forced
// inline, so that the window stays in registers in the loops that call it.
[[gnu::always_inline]] inline CaseEnd last_value_end(const char* q,
                                                     const char* limit,
                                                     bool last, const Window& w,
                                                     Bits held, int32_t left) {
  Bits from_last = w.firsts;
  for (int32_t k = 1; k < left; ++k) from_last &= from_last - 1;
  const unsigned start = lowest_bit(from_last);
  const Bits after_start = ALL << start;
  const Bits not_digit = ~w.digit & after_start & held;
  if (not_digit != 0) {
    const unsigned end = lowest_bit(not_digit);
    const Bits before_end = (Bits{1} << end) - 1;
    if ((w.stray & before_end) != 0) return CaseEnd{Bounds::odd, q};
    return CaseEnd{Bounds::found, q + end};
  }
  if (w.stray != 0) return CaseEnd{Bounds::odd, q};
  // The run goes on to the end of the window or of the bytes in hand.
  const char* r = held == ALL ? q + BYTES : limit;
  while (r < limit && *r >= '0' && *r <= '9') ++r;
  if (r < limit) return CaseEnd{Bounds::found, r};
  return CaseEnd{last ? Bounds::found : Bounds::need_more, r};
}

// Skips `left` values from window q, after a window whose last byte was a
// digit when digit_before is 1 and a sign when sign_before is 1, as
// skip_values promises. The windows wholly in hand are counted by a loop
// of their own, which tests nothing but the count and the stray bytes.
template <typename Isa>
[[gnu::always_inline]] inline CaseEnd skip_from(const char* q,
                                                const char* limit, bool last,
                                                int32_t left, Bits digit_before,
                                                Bits sign_before) {
  for (; limit - q >= static_cast<ptrdiff_t>(BYTES); q += BYTES) {
    const Window w = window_at<Isa>(q, ALL, 0, digit_before, sign_before);
    const int32_t here = bit_count(w.firsts, Isa{});
    if (here >= left || w.stray != 0) {
      if (here < left) return CaseEnd{Bounds::odd, q};
      return last_value_end(q, limit, last, w, ALL, left);
    }
    left -= here;
    digit_before = w.digit >> (BYTES - 1);
    sign_before = w.sign >> (BYTES - 1);
  }
  if (q >= limit) return CaseEnd{last ? Bounds::odd : Bounds::need_more, q};
  // The bytes in hand end inside this window.
  const auto in_hand = static_cast<unsigned>(limit - q);
  const Bits held = (Bits{1} << in_hand) - 1;
  const Bits unseen = last ? 0 : Bits{1} << (in_hand - 1);
  const Window w = window_at<Isa>(q, held, unseen, digit_before, sign_before);
  if (bit_count(w.firsts, Isa{}) >= left) {
    return last_value_end(q, limit, last, w, held, left);
  }
  if (w.stray != 0 || last) return CaseEnd{Bounds::odd, q};
  return CaseEnd{Bounds::need_more, limit};
}

// Skips values from a window on as skip_from does, written once for each
// build of the kernels.
struct SkipFrom {
  template <typename Isa>
  [[gnu::always_inline]] static CaseEnd run(const char* q, const char* limit,
                                            bool last, int32_t left,
                                            Bits digit_before,
                                            Bits sign_before) {
    return skip_from<Isa>(q, limit, last, left, digit_before, sign_before);
  }
};

// skip_from for find_case past its first window, out of line: inlined
// there as well, its windows made the compiler leave the masks' own code
// out of line, called for each window.
template <typename Isa>
CaseEnd skip_on(Isa, const char* q, const char* limit, bool last, int32_t left,
                Bits digit_before, Bits sign_before) {
  return run_kernels<SkipFrom>(q, limit, last, left, digit_before, sign_before);
}

inline CaseEnd skip_on(Plain, const char* q, const char* limit, bool last,
                       int32_t left, Bits digit_before, Bits sign_before) {
  return SkipFrom::run<Plain>(q, limit, last, left, digit_before, sign_before);
}

// The digits of the run of `digits` (1 to 8) digits that ends at `end`,
// one a byte, the last in the highest byte and zeros in the bytes before
// the first: the eight bytes up to the end, those before the run cleared.
inline uint64_t run_digits(const char* end, unsigned digits) {
  uint64_t word = 0;
  std::memcpy(&word, end - 8, sizeof word);
  constexpr uint64_t DIGIT_VALUES = 0x0F0F0F0F0F0F0F0Fu;
  return little_endian(word) & ALL << (8 * (8 - digits)) & DIGIT_VALUES;
}

// The value of eight digits a byte, the first lowest: pairs, fours, then
// all eight, each by a multiply that adds the higher place to the lower.
inline uint32_t eight_digit_value(uint64_t digits) {
  digits = (digits * (10 << 8 | 1)) >> 8 & 0x00FF00FF00FF00FFu;
  digits = (digits * (100 << 16 | 1)) >> 16 & 0x0000FFFF0000FFFFu;
  return static_cast<uint32_t>((digits * (uint64_t{10000} << 32 | 1)) >> 32);
}

// Finds a case as find_case promises, written once for each build of the
// kernels.
struct FindCase {
  template <typename Isa>
  [[gnu::always_inline]] static FoundCase run(const char* p, const char* limit,
                                              bool last) {
    constexpr FoundCase LONG_WAY{Bounds::odd, nullptr, 0};
    if (limit - p < static_cast<ptrdiff_t>(BYTES)) return LONG_WAY;
    const Window w = window_at<Isa>(p, ALL, 0, 0, 0);
    // Each of the two runs' first digit and the byte after its last, which
    // the window must hold: a run to its last byte may go on past it.
    const Bits after_digit = ~w.digit;
    if (w.firsts == 0) return LONG_WAY;
    const unsigned count_at = lowest_bit(w.firsts);
    const Bits count_ends = after_digit & (ALL << count_at);
    if (count_ends == 0) return LONG_WAY;
    const unsigned count_end = lowest_bit(count_ends);
    const Bits modulus_firsts = w.firsts & (ALL << count_end);
    if (modulus_firsts == 0) return LONG_WAY;
    const unsigned modulus_at = lowest_bit(modulus_firsts);
    const Bits modulus_ends = after_digit & (ALL << modulus_at);
    if (modulus_ends == 0) return LONG_WAY;
    const unsigned modulus_end = lowest_bit(modulus_ends);
    // Before the modulus's end, white space and digits alone, but for a
    // sign right before the modulus, which does not change whether it is 0.
    const Bits before_end = (Bits{1} << modulus_end) - 1;
    const Bits modulus_sign = Bits{1} << (modulus_at - 1);
    const Bits odd_bytes = w.stray | (w.sign & ~modulus_sign);
    const unsigned count_digits = count_end - count_at;
    const unsigned modulus_digits = modulus_end - modulus_at;
    if ((odd_bytes & before_end) != 0 || count_digits > PLAIN_COUNT_DIGITS ||
        modulus_digits > PLAIN_MODULUS_DIGITS) {
      return LONG_WAY;
    }
    const uint32_t count =
        eight_digit_value(run_digits(p + count_end, count_digits));
    const bool zero_modulus = run_digits(p + modulus_end, modulus_digits) == 0;
    if (count > static_cast<uint32_t>(MAX_CASE_VALUES) ||
        (zero_modulus && count != 1)) {
      return LONG_WAY;
    }
    // The values' tokens start in the same window, after the modulus.
    const auto values = static_cast<int32_t>(count);
    const char* const pair_end = p + modulus_end;
    if (values == 0) return FoundCase{Bounds::found, pair_end, 0};
    const Bits after_pair = ALL << modulus_end;
    const Window v{w.digit & after_pair, w.firsts & after_pair,
                   w.stray & after_pair, w.sign & after_pair};
    const int32_t here = bit_count(v.firsts, Isa{});
    CaseEnd ends{};
    if (here >= values) {
      ends = last_value_end(p, limit, last, v, ALL, values);
    } else if (v.stray != 0) {
      ends = CaseEnd{Bounds::odd, p};
    } else {
      // The rest of the bytes in hand, in whole windows: a case that goes
      // on past them waits for more bytes, or at the input's end is for the
      // long way.
      ends = skip_from<Isa>(p + BYTES, limit, last, values - here,
                            w.digit >> (BYTES - 1), w.sign >> (BYTES - 1));
    }
    return FoundCase{ends.bounds, ends.end, values};
  }
};

}  // namespace

#if REMSORT_AVX2
namespace {

// The AVX2 build of find_case, with every call in it inlined: the
// compiler left the masks' own code out of line here, a call for each
// test of a window, which cost the reading thread a tenth of its time.
[[gnu::noinline, gnu::flatten]] REMSORT_AVX2_BUILD FoundCase
find_case_avx2(const char* p, const char* limit, bool last) {
  return FindCase::run<Avx2>(p, limit, last);
}

}  // namespace
#endif

FoundCase find_case(const char* p, const char* limit, bool last) {
#if REMSORT_AVX2
  if (kernels_in_use() == Kernels::avx2) return find_case_avx2(p, limit, last);
#endif
  return FindCase::run<Baseline>(p, limit, last);
}

FoundCase find_case_plain(const char* p, const char* limit, bool last) {
  return FindCase::run<Plain>(p, limit, last);
}

CaseEnd skip_values(const char* p, const char* limit, bool last,
                    int32_t count) {
  if (count == 0) return CaseEnd{Bounds::found, p};
  return run_kernels<SkipFrom>(p, limit, last, count, Bits{0}, Bits{0});
}

CaseEnd skip_values_plain(const char* p, const char* limit, bool last,
                          int32_t count) {
  if (count == 0) return CaseEnd{Bounds::found, p};
  return SkipFrom::run<Plain>(p, limit, last, count, 0, 0);
}
