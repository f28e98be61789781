// The reader: decimal integers from the bytes of a span it is handed.
//
// An integer is an optional sign and one or more decimal digits, after any
// run of the six white-space bytes (tab, line feed, vertical tab, form feed,
// carriage return, blank). No white space is needed before a sign, so "5-3"
// reads as 5 and -3. Digits are accumulated in 32-bit wrapping arithmetic and
// the sign is applied last, so a number of any length keeps its low 32 bits.
//
// The reader never reads a source. A token that runs to the end of a span
// that is not the input's last may go on past it, so the reader stops there
// with need_more and the token's first byte, and its caller hands it a span
// that holds more; it never needs more than it takes to finish the token in
// hand, so at a terminal a line's last integer is read as soon as its line
// end has arrived.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input_buffer.hpp"
#include "token_parser.hpp"
#include "value_text.hpp"

enum class ReadStatus {
  ok,            // every integer asked for was read
  need_more,     // a token may go on past the span's end
  end_of_input,  // only white space was left in the input
  not_integer,   // the next token does not start an integer
};

// The most bytes of an offending token kept for a diagnostic.
constexpr size_t TOKEN_TEXT_MAX = 20;

// Why a read failed, as a diagnostic shows it: where the offending token's
// first byte lies in the input, or just past its last byte when the input
// ended, and for not_integer up to TOKEN_TEXT_MAX bytes of the token, to the
// next white space.
struct ReadFault {
  TextPosition position;
  char token[TOKEN_TEXT_MAX];
  size_t token_length;
};

// What read_values read: `done` integers and their texts, the next byte to
// parse (past the last integer read, or the first byte of the token that
// stopped it) and the status of the read.
struct ValuesRead {
  char* next;
  int32_t done;
  ReadStatus status;
};

// The most values of a call that read_values reads a token at a time: a
// window finds several tokens at once, and for so few its masks cost more
// than they save.
constexpr int32_t FEW_VALUES = 2;

// Reads values[done..count) from `from` in `span`, by windows where they
// can, or says why it cannot: the rest of a read_values call that has read
// values[0..done) and stopped at `from`, or, with none done, a whole one.
ValuesRead read_values_after(const InputSpan& span, char* from, int32_t* values,
                             ValueText* texts, int32_t count, int32_t done,
                             ReadFault& fault);

// Reads as read_values does, for at most FEW_VALUES values, inline where it
// is called: a token at a time, leaving whatever stops that to
// read_values_after.
[[gnu::always_inline]] inline ValuesRead read_few_values(const InputSpan& span,
                                                         int32_t* values,
                                                         ValueText* texts,
                                                         int32_t count,
                                                         ReadFault& fault) {
  char* p = span.begin;
  for (int32_t i = 0; i < count; ++i) {
    char* const end = read_token<Baseline>(p, span, values[i], texts[i]);
    if (end == nullptr) {
      return read_values_after(span, p, values, texts, count, i, fault);
    }
    p = end;
  }
  return ValuesRead{p, count, ReadStatus::ok};
}

// Reads `count` integers from `span` into values[0..count), and their texts
// into texts[0..count): a value's text is the token itself when it is
// already in that form, as most are. Stops at the first token it cannot
// read; on end_of_input and not_integer it fills `fault`. Inline, so that
// a call of few values costs no call.
[[gnu::always_inline]] inline ValuesRead read_values(const InputSpan& span,
                                                     int32_t* values,
                                                     ValueText* texts,
                                                     int32_t count,
                                                     ReadFault& fault) {
  if (count <= FEW_VALUES) {
    return read_few_values(span, values, texts, count, fault);
  }
  return read_values_after(span, span.begin, values, texts, count, 0, fault);
}

// The first byte of the integer `count` integers before `end`, where the
// bytes before `end` end in integers that read_values read, perhaps with
// white space after the last: where a caller that read on past the cases it
// wanted finds the first of the integers it has not used.
char* integers_back(char* end, int32_t count);

// A case's pair is read by read_pair (token_parser.hpp), inline where it is
// called.

// One integer and its text, from the start of the span: with status ok, it
// lies in [start, end); otherwise `start` is the first byte of the token
// that stopped it.
struct IntegerRead {
  int32_t value;
  ReadStatus status;
  ValueText text;
  char* start;
  char* end;
};

// Reads one integer; on end_of_input and not_integer it fills `fault`.
IntegerRead read_integer(const InputSpan& span, ReadFault& fault);
