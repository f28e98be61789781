// The token window: several integers at a time from a window of input,
// found all at once from masks of its bytes (one bit a byte in a machine
// word), so that where one token ends is not waited for before the next is
// looked at. The masks are made by the tests of byte_masks.hpp, and this
// code is written once for every build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_masks.hpp"
#include "digits.hpp"
#include "value_text.hpp"

// A 32-bit build takes windows of 32 bytes: its masks of 64 bits, each in
// two registers of the eight it has, took longer than the tokens read alone.
#if UINTPTR_MAX == UINT32_MAX
using WindowBits = uint32_t;
constexpr int32_t WINDOW_TOKENS = 2;
#else
using WindowBits = uint64_t;
constexpr int32_t WINDOW_TOKENS = 5;
#endif

// The bytes of a window, one bit each in its masks.
constexpr unsigned WINDOW_BYTES = 8 * sizeof(WindowBits);

// The place of the lowest set bit of `bits`, which is not 0.
[[gnu::always_inline]] inline unsigned lowest_bit(WindowBits bits) {
  return static_cast<unsigned>(sizeof bits == 4 ? __builtin_ctz(bits)
                                                : __builtin_ctzll(bits));
}

// The place of the highest set bit of `bits`, which is not 0.
[[gnu::always_inline]] inline unsigned highest_bit(WindowBits bits) {
  return static_cast<unsigned>(sizeof bits == 4 ? 31 ^ __builtin_clz(bits)
                                                : 63 ^ __builtin_clzll(bits));
}

// The number of set bits of `bits`, for the few a window has: not every
// build has an instruction that counts them.
[[gnu::always_inline]] inline int32_t bit_count(WindowBits bits) {
  int32_t count = 0;
  for (; bits != 0; bits &= bits - 1) ++count;
  return count;
}

// One bit per byte of a window, the first byte in the lowest bit.
struct WindowMasks {
  WindowBits digit;
  WindowBits nonzero;  // digits other than 0
  WindowBits space;
  WindowBits minus;
  WindowBits sign;  // plus and minus signs
};

// The tests are turned into bits one by one and combined as bits, which
// keeps few vector registers live at a time.
template <typename Isa>
[[gnu::always_inline]] inline WindowMasks window_masks(const char* p, Isa) {
  const auto bytes = load_bytes<WINDOW_BYTES>(p, Isa{});
  const WindowBits digit = bits(in_range(bytes, '0', '9'));
  const WindowBits minus = bits(equal(bytes, '-'));
  const WindowBits space =
      bits(equal(bytes, ' ')) | bits(in_range(bytes, '\t', '\r'));
  return WindowMasks{digit, digit & ~bits(equal(bytes, '0')), space, minus,
                     minus | bits(equal(bytes, '+'))};
}

// What a window read: how many integers, where the last of them ends, and,
// in a window of plain spelling, which of them wrap beyond the int32 range,
// one bit each from the lowest (none in a window of any other spelling).
struct WindowRead {
  char* end;
  int32_t count;
  unsigned wrapping;
};

// Makes the texts of the values that a window marked as wrapping.
inline void make_texts(unsigned wrapping, const int32_t* values,
                       ValueText* texts) {
  for (; wrapping != 0; wrapping &= wrapping - 1) {
    const auto k = static_cast<unsigned>(__builtin_ctz(wrapping));
    set_value_text(texts[k], values[k]);
  }
}

// How the tokens of a window are taken.
enum class Spelling {
  // No plus sign and no leading zero: a token in the int32 range is its
  // value's text but for "-0", and the text of a value that wraps is made
  // at the token.
  plain,
  // As plain, where values that wrap are common: every token is copied
  // with no branch on its value, and the caller makes the texts of those
  // that wrap after the window.
  plain_wrapping,
  // Any spelling: each text is cut from the token's significant digits.
  any,
};

// Reads the `wanted` integers whose runs start at `firsts` and end at
// `lasts` in the window at `p`, as read_window promises.
template <typename Isa, Spelling SPELLING>
[[gnu::always_inline]] inline WindowRead take_tokens(
    char* p, const WindowMasks& masks, WindowBits firsts, WindowBits lasts,
    int32_t wanted, int32_t* values, ValueText* texts) {
  // A run is negative when the byte before it is a minus sign.
  const WindowBits negative_firsts = masks.minus << 1;
  char* end = p;
  unsigned wrapping = 0;
  for (int32_t k = 0; k < WINDOW_TOKENS; ++k) {
    if (k == wanted) return WindowRead{end, k, wrapping};
    const unsigned first = lowest_bit(firsts);
    const unsigned last_end = lowest_bit(lasts) + 1;
    const unsigned length = last_end - first;
    if (length > EXACT_RUN_DIGITS) return WindowRead{end, k, wrapping};
    const auto negative_bit =
        static_cast<unsigned>(negative_firsts >> first & 1);
    const bool negative = negative_bit != 0;
    end = p + last_end;
    const uint64_t magnitude = run_value(end, length, Isa{});
    values[k] = signed_value(static_cast<uint32_t>(magnitude), negative);
    // "-0" wraps below zero and so out of range.
    const bool wraps = magnitude - negative_bit > uint64_t{INT32_MAX};
    if (SPELLING != Spelling::any) {
      // The token is the text; a plain window makes the text of one that
      // wraps over it at once.
      std::memcpy(&texts[k], p + first - negative_bit, sizeof(ValueText));
      texts[k].length = static_cast<uint8_t>(length + negative_bit);
      wrapping |= static_cast<unsigned>(wraps) << k;
      if (SPELLING == Spelling::plain && wraps) {
        set_value_text(texts[k], values[k]);
      }
    } else if (text_in_token(negative, length, magnitude)) {
      // The text starts at the run's first digit other than 0, or at its
      // last digit when all are 0.
      const unsigned zeros =
          lowest_bit(masks.nonzero >> first | WindowBits{1} << (length - 1));
      cut_value_text(texts[k], end, length - zeros, negative && magnitude != 0);
    } else {
      set_value_text(texts[k], values[k]);
    }
    firsts &= firsts - 1;
    lasts &= lasts - 1;
  }
  return WindowRead{end, WINDOW_TOKENS, wrapping};
}

// Reads `wanted` (at most WINDOW_TOKENS) integers from the window of bytes
// at `p` into `values`, and their texts into `texts`, when they lie whole
// in the window and before `limit`, the end of the bytes in hand, and
// every byte before them is a digit, white space or a sign just before a
// digit. Returns how many it read: all of them, or those before a digit
// run of more than EXACT_RUN_DIGITS digits; anything else is left to be
// read one token at a time. After a window that fell short (`fell_short`),
// a window that holds fewer than `wanted` such integers reads those it
// holds. With `wrapping_common`, a window of plain spelling leaves the
// texts of the values that wrap to its caller. Reads the WINDOW_BYTES bytes
// from `p` and up to 15 before it.
template <typename Isa>
[[gnu::always_inline]] inline WindowRead read_window(
    char* p, const char* limit, int32_t wanted, bool fell_short,
    bool wrapping_common, int32_t* values, ValueText* texts) {
  const WindowMasks masks = window_masks(p, Isa{});
  const WindowBits digit = masks.digit;
  const WindowBits sign = masks.sign;
  // The first and last digit of each run. A run whose last digit is the
  // window's last byte may go on past it, so it is not counted as ending.
  const WindowBits firsts = digit & ~(digit << 1);
  const WindowBits lasts =
      digit & ~(digit >> 1) & ~(WindowBits{1} << (WINDOW_BYTES - 1));
  // The runs that end before the first stray byte, and whose following
  // byte is in hand: a run that reaches the end of the bytes in hand may go
  // on in the next block.
  const WindowBits stray =
      ~(digit | masks.space | sign) | (sign & ~(digit >> 1));
  const WindowBits before_stray = (stray - 1) & ~stray;
  const ptrdiff_t in_hand = limit - p;
  WindowBits followed_in_hand = ~WindowBits{0};
  if (in_hand <= static_cast<ptrdiff_t>(WINDOW_BYTES)) {
    followed_in_hand = in_hand == 0 ? 0 : (WindowBits{1} << (in_hand - 1)) - 1;
  }
  // The ends of the runs that can be read, and of those from the wanted-th
  // on.
  const WindowBits usable = lasts & before_stray & followed_in_hand;
  WindowBits from_wanted = usable;
  for (int32_t k = 1; k < wanted; ++k) from_wanted &= from_wanted - 1;
  unsigned last = 0;  // the last byte of the last integer read
  if (from_wanted != 0) {
    last = lowest_bit(from_wanted);
  } else if (fell_short && usable != 0) {
    last = highest_bit(usable);
    wanted = bit_count(usable);
  } else {
    return WindowRead{p, 0, 0};
  }
  const WindowBits before_end = (WindowBits{2} << last) - 1;
  // Most windows hold no plus sign and no leading zero, and their tokens'
  // texts are the tokens themselves.
  const WindowBits zero = digit & ~masks.nonzero;
  const WindowBits leading_zero = zero & ~(digit << 1) & (digit >> 1);
  const bool plain_spelling =
      (((sign & ~masks.minus) | leading_zero) & before_end) == 0;
  if (plain_spelling && wrapping_common) {
    return take_tokens<Isa, Spelling::plain_wrapping>(p, masks, firsts, lasts,
                                                      wanted, values, texts);
  }
  if (plain_spelling) {
    return take_tokens<Isa, Spelling::plain>(p, masks, firsts, lasts, wanted,
                                             values, texts);
  }
  return take_tokens<Isa, Spelling::any>(p, masks, firsts, lasts, wanted,
                                         values, texts);
}
