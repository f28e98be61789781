#include "case_bounds.hpp"

#include <cstddef>

#include "byte_masks.hpp"
#include "dispatch.hpp"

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

// Skips values as skip_values promises, written once for each build of the
// kernels. The windows wholly in hand are counted by a loop of their own,
// which tests nothing but the count and the stray bytes.
struct SkipValues {
  template <typename Isa>
  [[gnu::always_inline]] static CaseEnd run(const char* p, const char* limit,
                                            bool last, int32_t count) {
    if (count == 0) return CaseEnd{Bounds::found, p};
    // Whether the byte before the window is a digit, and whether it is a
    // sign, which the window's first byte must then follow with a digit.
    Bits digit_before = 0;
    Bits sign_before = 0;
    int32_t left = count;
    const char* q = p;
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
};

}  // namespace

CaseEnd skip_values(const char* p, const char* limit, bool last,
                    int32_t count) {
  return run_kernels<SkipValues>(p, limit, last, count);
}

CaseEnd skip_values_plain(const char* p, const char* limit, bool last,
                          int32_t count) {
  return SkipValues::run<Plain>(p, limit, last, count);
}
