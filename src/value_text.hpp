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

// Whether a token is already its value's text, so that the reader can keep
// it rather than format the value: no plus sign, at most MAX_TEXT_DIGITS
// digits, no leading zero unless the digit is the only one, and a value
// inside the int32 range that is not "-0". `magnitude` is the value of the
// digits, which need be exact only for up to MAX_TEXT_DIGITS of them. The
// tests are combined without branches, since on mixed data a branch on any
// of them would be mispredicted.
inline bool is_output_form(bool plus, bool minus, unsigned digits,
                           bool leading_zero, uint64_t magnitude) {
  const bool short_enough = digits <= MAX_TEXT_DIGITS;
  const bool no_leading_zero = !leading_zero | (digits == 1);
  // "-0" wraps below zero and out of range; -2147483648 just fits.
  const bool in_range = magnitude - uint64_t{minus} <= uint64_t{INT32_MAX};
  return !plus & short_enough & no_leading_zero & in_range;
}

// Makes `text` hold the text of `value`.
void set_value_text(ValueText& text, int32_t value);

// Writes the text of `value` at `out` and returns the end. Room for
// MAX_VALUE_TEXT bytes is assumed.
char* format_int(char* out, int32_t value);
