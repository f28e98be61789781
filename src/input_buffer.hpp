// The input buffer: the bytes in hand, read from a source a block at a time,
// with room before and after them that a parser may load without a bounds
// test, and where each byte lies in the input (its line and column).
//
// A parser is handed the bytes in hand as a span and never reads the source
// itself: when a token runs to the span's end, it says where the token
// starts, and the buffer keeps the bytes from there, moved to the front, and
// reads more after them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_streams.hpp"
#include "value_text.hpp"

// A place in the input, 1-based, counted in bytes.
struct TextPosition {
  uint64_t line;
  uint64_t column;
};

// Block size for reads: large enough that a read call costs little per
// byte, small enough to stay in the first-level caches' neighbourhood.
constexpr size_t READ_BLOCK = size_t{64} * 1024;

// Bytes that may be loaded before the first byte in hand: a digit run is
// valued from the sixteen bytes that end at its last digit, and a run of no
// digits at the first byte in hand ends there.
constexpr size_t READ_LOOKBEHIND = 16;
static_assert(READ_LOOKBEHIND >= EXACT_RUN_DIGITS,
              "a digit run is valued from the sixteen bytes that end it");

// Bytes kept readable past the bytes in hand, so that a window of tokens is
// loaded sixty-four bytes at a time, and a digit run or a token's text
// sixteen at a time, without a bounds test.
constexpr size_t READ_PADDING = 64;
static_assert(READ_PADDING >= TEXT_OVERRUN, "a token's record is copied");

// Where the bytes in hand lie in the input.
struct SpanPlace {
  const char* base;       // the first byte in hand
  uint64_t base_offset;   // its offset in the input
  uint64_t lines_before;  // line feeds in the input before it
  uint64_t line_start;    // offset of the first byte of its line
  // Bytes from `shortened_at` on lie `shortened` bytes further into the
  // input than their place in the buffer says: the leading digits of a run
  // too long for a block were let go (see refill).
  const char* shortened_at;
  uint64_t shortened;
};

// Bytes handed to a parser: [begin, end), with READ_LOOKBEHIND readable
// bytes before the first byte in hand and READ_PADDING after `end`, where a
// NUL byte stands as a sentinel that is neither a digit nor white space.
struct InputSpan {
  char* begin;
  char* end;
  bool last;  // the input ends at `end`
  const SpanPlace* place;
};

// The storage comes first, so that a load before the look-behind leaves the
// object, where a sanitizer sees it.
struct InputBuffer {
  char storage[READ_LOOKBEHIND + READ_BLOCK + READ_PADDING];
  ByteSource source;
  // The bytes in hand from the first not yet parsed, kept as the span the
  // parsers are handed: the reader is called for every case, and reads the
  // span where it lies.
  InputSpan span;
  int error_number;  // errno of a failed read, or 0
  // Line feeds are counted only as bytes leave the buffer and when a
  // position is asked for, so the parsers never look for them.
  SpanPlace place;
};

// Prepares `buffer` to read from `source`. The buffer is large (a block), so
// callers keep it in static storage or a long-lived frame.
void buffer_init(InputBuffer& buffer, ByteSource source);

// As buffer_init, for a source whose first byte lies `offset` bytes into the
// input, after `lines_before` line feeds, on a line that starts at offset
// `line_start`.
void buffer_init_at(InputBuffer& buffer, ByteSource source, uint64_t offset,
                    uint64_t lines_before, uint64_t line_start);

// The bytes in hand from the first not yet parsed.
inline const InputSpan& input_span(const InputBuffer& buffer) {
  return buffer.span;
}

// Marks the bytes before `next`, which lies in the bytes in hand, as parsed.
inline void consume_to(InputBuffer& buffer, char* next) {
  buffer.span.begin = next;
}

enum class Fill {
  more,    // bytes were added
  ended,   // the input has ended: the span is now the last
  failed,  // the source failed; InputBuffer::error_number says why
};

// Keeps the bytes from `keep` on, the start of a token that a parser could
// not finish, at the front of the buffer and reads more after them.
//
// A parser judges any token but a digit run within LONG_TOKEN bytes, so
// bytes kept beyond that are a digit run, perhaps after a sign. Of such a
// run the buffer keeps its first byte and its last KEPT_RUN_DIGITS digits,
// which give it the same low 32 bits, so that a run of any length fits and
// each refill reads it again from no more than a few dozen bytes.
Fill refill(InputBuffer& buffer, char* keep);

// 10^32 is a multiple of 2^32, so the digits of a run before its last 32
// add nothing to its value in 32-bit arithmetic.
constexpr size_t KEPT_RUN_DIGITS = 32;
constexpr ptrdiff_t LONG_TOKEN = 64;

// The position of `p`, which lies in the span's bytes in hand or just past
// them.
TextPosition position_of(const InputSpan& span, const char* p);

// The place of the bytes from `p`, which lies in the span's bytes in hand,
// once they are moved to `base`.
SpanPlace place_moved(const InputSpan& span, const char* p, const char* base);

// The offset in the input of the first byte not yet parsed. Bytes of a digit
// run that a refill let go are not counted until the run is parsed.
inline uint64_t consumed_offset(const InputBuffer& buffer) {
  return buffer.place.base_offset +
         static_cast<uint64_t>(buffer.span.begin - buffer.place.base);
}
