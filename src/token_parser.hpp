// The token parser: one integer, its value and its text, read from a span
// by plain code. It reads the pair of every case and whatever a window of
// tokens leaves, so it is inlined where it is called.
#pragma once

#include <cstdint>
#include <cstring>

#include "digits.hpp"
#include "dispatch.hpp"
#include "input_buffer.hpp"
#include "value_text.hpp"

// How the token parser makes the text of a token spelt as its value is
// written, as most are.
enum class TokenText {
  // Copied from the token's first byte, with no wait for the length of its
  // value: single's case loop took 0.77 of the time of `cut`.
  copied,
  // Cut from where its digits end, as every other token's text is. The
  // window kernel reads what its windows leave so: with the copy inlined
  // there too, its windows read large 1.10-1.27 times as slowly.
  cut,
};

// The token parser: reads the integer after the white space at `p` into
// `value` and `text` when it lies whole in `span`, and returns where it
// ends. Returns nullptr for any other token, and for one that a span which
// is not the last may cut, and then leaves `value` and `text` unspecified:
// stop_at says why.
template <typename Isa, TokenText TEXT = TokenText::copied>
[[gnu::always_inline]] inline char* read_token(char* p, const InputSpan& span,
                                               int32_t& value,
                                               ValueText& text) {
  // The sentinel after the bytes in hand is not white space, so this loop
  // stops at the span's end without a bounds test of its own.
  while (is_space(*p)) ++p;
  const bool minus = *p == '-';
  char* const digits = p + (is_sign(*p) ? 1 : 0);
  const DigitRun run = read_digit_run(digits, Isa{});
  if (run.end == digits || (run.end == span.end && !span.last)) return nullptr;
  value = signed_value(static_cast<uint32_t>(run.value), minus);
  const auto length = static_cast<unsigned>(run.end - digits);
  // A token spelt as its value is written (no plus sign, no leading zero,
  // not "-0", and in range) is its value's text, as most are. With
  // TokenText::copied it is copied from where it starts, with no wait for
  // the length of its value; with TokenText::cut it is cut below, as a
  // token with leading zeros is.
  const bool spelt_plain = TEXT == TokenText::copied && *p != '+' &&
                           (*digits != '0' || (length == 1 && !minus)) &&
                           length <= MAX_TEXT_DIGITS &&
                           run.value <= uint64_t{INT32_MAX} + uint64_t{minus};
  if (spelt_plain) {
    std::memcpy(&text, p, sizeof text);
    text.length = static_cast<uint8_t>(length + (minus ? 1 : 0));
  } else if (text_in_token(minus, length, run.value)) {
    cut_value_text(text, run.end,
                   decimal_length(static_cast<uint32_t>(run.value)),
                   minus && run.value != 0);
  } else {
    set_value_text(text, value);
  }
  return run.end;
}

// Reads a case's pair into pair[0..2) and its texts into texts[0..2) when
// both integers lie whole in the span, and returns where the second ends;
// otherwise returns nullptr, and what it set means nothing.
[[gnu::always_inline]] inline char* read_pair(const InputSpan& span,
                                              int32_t* pair, ValueText* texts) {
  char* const count_end =
      read_token<Baseline>(span.begin, span, pair[0], texts[0]);
  if (count_end == nullptr) return nullptr;
  return read_token<Baseline>(count_end, span, pair[1], texts[1]);
}
