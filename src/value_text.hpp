// Decimal text of int32 values in the one form the output uses: a minus
// sign for a negative value and no leading zeros.
#pragma once

#include <cstddef>
#include <cstdint>

// The longest text: "-2147483648".
constexpr size_t MAX_VALUE_TEXT = 11;

// A value's text at the start of a 16-byte record, so that a line is
// written by one copy of the whole record, and what follows the text is
// left to be overwritten by the next line.
struct ValueText {
  char bytes[15];
  uint8_t length;
};
static_assert(sizeof(ValueText) == 16, "a record is one 16-byte copy");
static_assert(MAX_VALUE_TEXT < sizeof(ValueText),
              "a text must fit before length");

// Makes `text` hold the text of `value`.
void set_value_text(ValueText& text, int32_t value);

// Writes the text of `value` at `out` and returns the end. Room for
// MAX_VALUE_TEXT bytes is assumed.
char* format_int(char* out, int32_t value);
