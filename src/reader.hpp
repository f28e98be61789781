// The reader: decimal integers from a stream of bytes, read in large blocks.
//
// An integer is an optional sign and one or more decimal digits, after any
// run of the six white-space bytes (tab, line feed, vertical tab, form feed,
// carriage return, blank). No white space is needed before a sign, so "5-3"
// reads as 5 and -3. Digits are accumulated in 32-bit wrapping arithmetic and
// the sign is applied last, so a number of any length keeps its low 32 bits.
// A token may straddle two blocks of input.
//
// The reader never reads ahead of what it needs to finish the token in hand:
// at a terminal, a line's last integer is returned as soon as its line end
// has arrived.
#pragma once

#include <cstddef>
#include <cstdint>

#include "value_text.hpp"

// Where the bytes come from. read() fills up to `capacity` bytes and returns
// the count, 0 at the end of input, or -1 with errno set on an error.
struct ByteSource {
  long (*read)(void* context, char* buffer, size_t capacity);
  void* context;
};

enum class ReadStatus {
  ok,            // an integer was read
  end_of_input,  // only white space was left
  not_integer,   // the next token does not start an integer
  read_error,    // the source failed; Reader::error_number says why
};

// A place in the input, 1-based, counted in bytes.
struct TextPosition {
  uint64_t line;
  uint64_t column;
};

// Block size for reads: large enough that a read call costs little per
// byte, small enough to stay in the first-level caches' neighbourhood.
constexpr size_t READ_BLOCK = size_t{64} * 1024;

// Bytes that may be loaded before the first byte in hand: a digit run is
// valued from the sixteen bytes that end at its last digit, wherever it
// starts.
constexpr size_t READ_LOOKBEHIND = 16;

// Bytes kept readable past the bytes in hand, so that a window of tokens is
// loaded sixty-four bytes at a time, and a digit run or a token's text
// sixteen at a time, without a bounds test.
constexpr size_t READ_PADDING = 64;
static_assert(READ_PADDING >= TEXT_OVERRUN, "a token's record is copied");

// The most bytes of an offending token kept for a diagnostic.
constexpr size_t TOKEN_TEXT_MAX = 20;

struct Reader {
  ByteSource source;
  char* next;   // first byte not yet parsed
  char* limit;  // end of the bytes in hand; *limit is a non-digit sentinel
  bool at_end;  // the source has reported the end of input
  int error_number;

  // Line feeds are counted only as bytes leave the buffer and when a
  // position is asked for, so the hot path never looks for them.
  uint64_t buffer_offset;      // offset in the input of the first byte
  uint64_t lines_before;       // line feeds before the first byte
  uint64_t line_start_offset;  // offset of the byte after the last of them

  // The start of the last token read or rejected, or the end of input. A
  // digit run longer than a block has its position worked out before its
  // first bytes leave the buffer.
  uint64_t token_offset;
  bool token_position_known;
  TextPosition token_position;

  // The bytes in hand start READ_LOOKBEHIND bytes in.
  char storage[READ_LOOKBEHIND + READ_BLOCK + READ_PADDING];
};

// Prepares `reader` to read from `source`. The Reader is large (a block), so
// callers keep it in static storage or a long-lived frame.
void reader_init(Reader& reader, ByteSource source);

// Reads the next integer into `value`. On anything but ok, `value` is left
// as it was and nothing past the offending token's first byte is consumed.
ReadStatus read_int(Reader& reader, int32_t& value);

// Reads `count` integers into values[0..count), as read_int would one by
// one, and returns the status of the first that failed, or ok. `done` is
// set to how many were read. texts[i] is set to the text of values[i]: the
// token itself when it is already in that form, as most are.
ReadStatus read_values(Reader& reader, int32_t* values, ValueText* texts,
                       int32_t count, int32_t& done);

// Looks at the next two integers without reading them, for a caller that
// reads them only if it likes them. When both lie whole in the bytes in
// hand, sets pair[0..2) and texts[0..2) as read_values would and returns
// where the second ends; otherwise returns nullptr and sets nothing. The
// reader is left as it was either way.
char* peek_pair(const Reader& reader, int32_t* pair, ValueText* texts);

// Reads on to `end`, as peek_pair returned it.
inline void read_to(Reader& reader, char* end) {
  reader.token_position_known = false;
  reader.next = end;
}

// Where the last read applies: the first byte of the integer it read or of
// the token it rejected, or just past the last byte of input when it found
// the end.
TextPosition last_position(const Reader& reader);

// Copies up to TOKEN_TEXT_MAX bytes of the token that read_int rejected, up
// to the next white space, into `text`, and returns how many. May read more
// input to complete the token. Valid right after a not_integer status.
size_t rejected_token(Reader& reader, char* text);
