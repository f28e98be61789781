#include "reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// A token cut by the end of a block is moved to the front and read again
// whole when it is shorter than this; longer ones can only be digit runs.
constexpr ptrdiff_t SHORT_TOKEN = 64;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

uint32_t digit_value(char c) { return static_cast<uint32_t>(c - '0'); }

uint64_t offset_of(const Reader& reader, const char* p) {
  return reader.buffer_offset + static_cast<uint64_t>(p - reader.buffer);
}

// The position of `p`, which lies in the bytes in hand or just past them.
TextPosition position_of(const Reader& reader, const char* p) {
  uint64_t line = reader.lines_before;
  uint64_t line_start = reader.line_start_offset;
  for (const char* c = reader.buffer; c < p; ++c) {
    if (*c == '\n') {
      ++line;
      line_start = offset_of(reader, c + 1);
    }
  }
  return TextPosition{line + 1, offset_of(reader, p) - line_start + 1};
}

// Drops the bytes before `keep` and moves the rest to the front of the
// buffer, first noting the line feeds that leave and the position of a
// token whose start leaves with them.
void discard_before(Reader& reader, char* keep) {
  if (reader.token_start != nullptr && reader.token_start < keep) {
    reader.resolved_position = position_of(reader, reader.token_start);
    reader.token_start_resolved = true;
    reader.token_start = nullptr;
  }
  const char* last_line_feed = nullptr;
  uint64_t line_feeds = 0;
  for (const char* c = reader.buffer; c < keep; ++c) {
    if (*c == '\n') {
      ++line_feeds;
      last_line_feed = c;
    }
  }
  if (last_line_feed != nullptr) {
    reader.lines_before += line_feeds;
    reader.line_start_offset = offset_of(reader, last_line_feed + 1);
  }

  const ptrdiff_t shift = keep - reader.buffer;
  const size_t kept = static_cast<size_t>(reader.limit - keep);
  std::memmove(reader.buffer, keep, kept);
  reader.buffer_offset += static_cast<uint64_t>(shift);
  reader.next -= shift;
  if (reader.token_start != nullptr) reader.token_start -= shift;
  reader.limit = reader.buffer + kept;
  *reader.limit = '\0';
}

// Appends what the source has to the bytes in hand; false once it has
// nothing more, at the end of input or on an error. Assumes room is left.
bool fill(Reader& reader) {
  if (reader.at_end) return false;
  const size_t room =
      static_cast<size_t>(reader.buffer + READ_BLOCK - reader.limit);
  const long got =
      reader.source.read(reader.source.context, reader.limit, room);
  if (got <= 0) {
    reader.at_end = true;
    if (got < 0) reader.error_number = errno != 0 ? errno : EIO;
    return false;
  }
  reader.limit += got;
  *reader.limit = '\0';
  return true;
}

// Finishes a digit run that the block's end cut after SHORT_TOKEN or more
// bytes: its value so far is kept and its bytes are let go block by block,
// so a run of any length fits.
ReadStatus read_long_digit_run(Reader& reader, char* q, bool negative,
                               uint32_t magnitude, int32_t& value) {
  for (;;) {
    reader.next = q;
    discard_before(reader, q);
    if (!fill(reader) && reader.error_number != 0) {
      return ReadStatus::read_error;
    }
    q = reader.next;
    while (is_digit(*q)) magnitude = magnitude * 10u + digit_value(*q++);
    if (q < reader.limit || reader.at_end) break;
  }
  reader.next = q;
  value = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
  return ReadStatus::ok;
}

}  // namespace

void reader_init(Reader& reader, ByteSource source) {
  reader.source = source;
  reader.next = reader.buffer;
  reader.limit = reader.buffer;
  *reader.limit = '\0';
  reader.at_end = false;
  reader.error_number = 0;
  reader.buffer_offset = 0;
  reader.lines_before = 0;
  reader.line_start_offset = 0;
  reader.token_start = nullptr;
  reader.token_start_resolved = false;
  reader.resolved_position = TextPosition{1, 1};
}

ReadStatus read_int(Reader& reader, int32_t& value) {
  reader.token_start = nullptr;
  reader.token_start_resolved = false;

  // The sentinel after the bytes in hand is not white space, so this loop
  // stops at the buffer's end without a bounds test of its own.
  char* p = reader.next;
  for (;;) {
    while (is_space(*p)) ++p;
    if (p < reader.limit) break;
    reader.next = p;
    discard_before(reader, reader.limit);
    if (!fill(reader)) {
      reader.token_start = reader.limit;
      return reader.error_number != 0 ? ReadStatus::read_error
                                      : ReadStatus::end_of_input;
    }
    p = reader.next;
  }
  reader.next = p;
  reader.token_start = p;

  for (;;) {
    const bool negative = *p == '-';
    char* q = (*p == '+' || *p == '-') ? p + 1 : p;
    uint32_t magnitude = 0;
    while (is_digit(*q)) magnitude = magnitude * 10u + digit_value(*q++);
    const bool cut = q == reader.limit && !reader.at_end;
    if (!cut) {
      // A read error leaves a token at the block's end unfinished.
      if (q == reader.limit && reader.error_number != 0) {
        return ReadStatus::read_error;
      }
      if (q == p || !is_digit(q[-1])) return ReadStatus::not_integer;
      reader.next = q;
      value = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
      return ReadStatus::ok;
    }
    if (q - p >= SHORT_TOKEN) {
      return read_long_digit_run(reader, q, negative, magnitude, value);
    }
    // The token is cut by the end of the block: move it to the front and
    // read on until it is whole.
    discard_before(reader, p);
    if (!fill(reader) && reader.error_number != 0) {
      return ReadStatus::read_error;
    }
    p = reader.next;
  }
}

TextPosition last_position(const Reader& reader) {
  if (reader.token_start_resolved) return reader.resolved_position;
  return position_of(reader, reader.token_start);
}

size_t rejected_token(Reader& reader, char* text) {
  for (;;) {
    const char* start = reader.token_start;
    const size_t in_hand = static_cast<size_t>(reader.limit - start);
    const size_t scan = std::min(in_hand, TOKEN_TEXT_MAX);
    size_t length = 0;
    while (length < scan && !is_space(start[length])) ++length;
    if (length < scan || length == TOKEN_TEXT_MAX || reader.at_end) {
      std::memcpy(text, start, length);
      return length;
    }
    // The token runs to the end of the bytes in hand: fetch the rest.
    discard_before(reader, reader.token_start);
    fill(reader);
  }
}
