// The record a value's text travels in from the reader to the writer, and
// the one form of that text: plain decimal, a minus sign for a negative
// value, no plus sign and no leading zeros.
//
// A text is moved as its whole 16-byte record, by one copy whatever its
// length: the reader copies the sixteen bytes that start at a token, and
// the writer puts the sixteen bytes of a record where a line starts. Each
// copy reaches up to TEXT_OVERRUN bytes past the end of the text, so the
// reader keeps that many bytes readable after the bytes it holds
// (READ_PADDING) and the writer that many writable after its block
// (WRITE_SLACK); what lands past a line is overwritten by the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The longest text: "-2147483648".
constexpr size_t MAX_VALUE_TEXT = 11;

// The most digits a text has.
constexpr unsigned MAX_TEXT_DIGITS = 10;

struct ValueText {
  char bytes[15];  // the text, from the first byte
  uint8_t length;
};
static_assert(sizeof(ValueText) == 16, "a record is one 16-byte copy");
static_assert(MAX_VALUE_TEXT < sizeof(ValueText),
              "a text must fit before length");

// How far a copy of a record may reach past the end of its text.
constexpr size_t TEXT_OVERRUN = sizeof(ValueText) - 1;

// The number of decimal digits of `magnitude`. A number whose highest set
// bit is bit b has as many digits as 2^b or one more; one comparison
// decides.
inline unsigned decimal_length(uint32_t magnitude) {
  static constexpr uint8_t DIGITS_OF_POWER_OF_TWO[32] = {
      1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 4, 5,  5,
      5, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10};
  static constexpr uint64_t POWERS_OF_TEN[11] = {
      1,       10,       100,       1000,       10000,      100000,
      1000000, 10000000, 100000000, 1000000000, 10000000000};
  const auto top_bit = static_cast<unsigned>(31 ^ __builtin_clz(magnitude | 1));
  const unsigned shortest = DIGITS_OF_POWER_OF_TWO[top_bit];
  return shortest + (magnitude >= POWERS_OF_TEN[shortest] ? 1 : 0);
}

// The most digits of a digit run whose value the reader knows exactly;
// of a longer one it keeps only the low 32 bits.
constexpr unsigned EXACT_RUN_DIGITS = 16;

// Whether a token holds its value's text, so that the text can be cut
// from it rather than formatted: its digit run has at most
// EXACT_RUN_DIGITS digits, whose value `magnitude` then is, and the value
// with its sign lies inside the int32 range, so it does not wrap.
inline bool text_in_token(bool minus, unsigned digits, uint64_t magnitude) {
  return (digits <= EXACT_RUN_DIGITS) &
         (magnitude <= uint64_t{INT32_MAX} + uint64_t{minus});
}

// Makes `text` hold the text cut from a token for which text_in_token
// holds, and whose digit run ends at `end`: the last `digits` digits of
// the run, its significant ones, after a minus sign when the value is
// below zero, so that a plus sign, leading zeros and "-0" cost no
// formatting. The record is copied from the token's bytes, the minus sign
// put in place of whatever stood before the digits, with no branch on the
// data.
inline void cut_value_text(ValueText& text, const char* end, unsigned digits,
                           bool below_zero) {
  const unsigned minus = below_zero ? 1 : 0;
  std::memcpy(&text, end - digits - minus, sizeof text);
  text.bytes[0] = below_zero ? '-' : text.bytes[0];
  text.length = static_cast<uint8_t>(digits + minus);
}

// Makes `text` hold the text of `value`.
void set_value_text(ValueText& text, int32_t value);
