#include "case_bounds.hpp"

#include "byte_masks.hpp"
#include "dispatch.hpp"

namespace {

using Bits = uint64_t;
constexpr unsigned BYTES = 64;

struct Masks {
  Bits digit;
  Bits space;
  Bits sign;
};

Masks masks_of(const char* p) {
  const auto bytes = load_bytes<BYTES>(p, Baseline{});
  return Masks{bits(in_range(bytes, '0', '9')),
               bits(equal(bytes, ' ') | in_range(bytes, '\t', '\r')),
               bits(equal(bytes, '-') | equal(bytes, '+'))};
}

// The number of set bits, by adding neighbouring fields: the baseline
// instruction set has no instruction for it, and the library's function is
// a call.
int32_t bit_count(Bits bits) {
  bits -= bits >> 1 & 0x5555555555555555u;
  bits = (bits & 0x3333333333333333u) + (bits >> 2 & 0x3333333333333333u);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int32_t>(bits * 0x0101010101010101u >> 56);
}

unsigned lowest_bit(Bits bits) {
  return static_cast<unsigned>(__builtin_ctzll(bits));
}

}  // namespace

CaseEnd skip_values(const char* p, const char* limit, bool last,
                    int32_t count) {
  if (count == 0) return CaseEnd{Bounds::found, p};
  // Whether the byte before the window is a digit, and whether it is a
  // sign, which the window's first byte must then follow with a digit.
  Bits digit_before = 0;
  Bits sign_before = 0;
  int32_t left = count;
  for (const char* q = p;; q += BYTES) {
    if (q >= limit) return CaseEnd{last ? Bounds::odd : Bounds::need_more, q};
    const auto in_hand = static_cast<unsigned>(limit - q);
    const Bits held = in_hand >= BYTES ? ~Bits{0} : (Bits{1} << in_hand) - 1;
    const Masks m = masks_of(q);
    const Bits digit = m.digit & held;
    const Bits firsts = digit & ~(digit << 1 | digit_before);
    // A byte that is neither, and a sign not before a digit. A sign at the
    // window's last byte is judged by the next window, and one at the last
    // byte in hand by the bytes still to come.
    const Bits unseen = in_hand >= BYTES || last ? 0 : Bits{1} << (in_hand - 1);
    const Bits followed = (digit >> 1) | (Bits{1} << (BYTES - 1)) | unseen;
    const Bits stray = (~(m.digit | m.space | m.sign) | (m.sign & ~followed) |
                        (sign_before & ~digit & 1)) &
                       held;
    const int32_t here = bit_count(firsts);
    if (here < left) {
      if (stray != 0) return CaseEnd{Bounds::odd, q};
      left -= here;
      digit_before = digit >> (BYTES - 1);
      sign_before = (m.sign & held) >> (BYTES - 1);
      continue;
    }
    // The last value starts in this window; it ends at the first byte
    // after its start that is not a digit, here or in a window after.
    Bits from_last = firsts;
    for (int32_t k = 1; k < left; ++k) from_last &= from_last - 1;
    const unsigned start = lowest_bit(from_last);
    const Bits after_start = ~Bits{0} << start;
    const Bits not_digit = ~digit & after_start & held;
    if (not_digit != 0) {
      const unsigned end = lowest_bit(not_digit);
      const Bits before_end = (Bits{1} << end) - 1;
      if ((stray & before_end) != 0) return CaseEnd{Bounds::odd, q};
      return CaseEnd{Bounds::found, q + end};
    }
    if ((stray & held) != 0) return CaseEnd{Bounds::odd, q};
    // The run goes on to the end of the window or of the bytes in hand.
    const char* r = q + (in_hand >= BYTES ? BYTES : in_hand);
    while (r < limit && *r >= '0' && *r <= '9') ++r;
    if (r < limit) return CaseEnd{Bounds::found, r};
    return CaseEnd{last ? Bounds::found : Bounds::need_more, r};
  }
}
