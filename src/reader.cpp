#include "reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the digit scanner assumes a little-endian machine"
#endif

namespace {

// A token cut by the end of a block is moved to the front and read again
// whole when it is shorter than this; longer ones can only be digit runs.
constexpr ptrdiff_t SHORT_TOKEN = 64;

constexpr uint64_t EACH_BYTE = 0x0101010101010101u;

constexpr uint32_t POWERS_OF_TEN[9] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_sign(char c) { return c == '+' || c == '-'; }

uint64_t offset_of(const Reader& reader, const char* p) {
  return reader.buffer_offset + static_cast<uint64_t>(p - reader.buffer);
}

// Eight bytes from `p`, the first in the lowest byte.
uint64_t load_eight(const char* p) {
  uint64_t chunk;
  std::memcpy(&chunk, p, sizeof chunk);
  return chunk;
}

// How many of the bytes of `chunk`, counted from the lowest, are digits
// before the first byte that is not. Each test works on the low seven bits
// of a byte, where adding cannot carry into the next byte.
unsigned leading_digits(uint64_t chunk) {
  const uint64_t low_bits = chunk & (0x7F * EACH_BYTE);
  const uint64_t above_nine = low_bits + 0x46 * EACH_BYTE;     // >= ':'
  const uint64_t below_zero = ~(low_bits + 0x50 * EACH_BYTE);  // < '0'
  const uint64_t not_digit =
      (above_nine | below_zero | chunk) & (0x80 * EACH_BYTE);
  if (not_digit == 0) return 8;
  return static_cast<unsigned>(__builtin_ctzll(not_digit)) >> 3;
}

// The value of the `count` (0 to 8) digits in the low bytes of `chunk`.
// Shifted to the top, they read as an eight-digit number with leading
// zeros, which three multiplications turn into its value. The shift is
// made in two halves so that a count of 0 shifts everything out.
uint32_t digits_value(uint64_t chunk, unsigned count) {
  const unsigned half_shift = 4 * (8 - count);
  uint64_t digits = (chunk - 0x30 * EACH_BYTE) << half_shift << half_shift;
  digits = digits * 10 + (digits >> 8);  // pairs of digits
  digits = ((digits & 0x000000FF000000FFu) * (100 + (1000000ull << 32)) +
            ((digits >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32))) >>
           32;
  return static_cast<uint32_t>(digits);
}

// Accumulates the digit run at `d` into `magnitude`, in 32-bit wrapping
// arithmetic, and returns where the run ends: at the latest at the
// sentinel after the bytes in hand. Reads up to 16 bytes from `d`, or more
// for a longer run.
//
// Runs of up to 16 digits, which is nearly all of them, take no branch
// that depends on their length: a branch on 9 against 10 digits would be
// mispredicted half the time.
char* scan_digits(char* d, uint32_t& magnitude) {
  const uint64_t first = load_eight(d);
  const uint64_t second = load_eight(d + 8);
  const unsigned first_count = leading_digits(first);
  const unsigned second_count = first_count == 8 ? leading_digits(second) : 0;
  magnitude = magnitude * POWERS_OF_TEN[first_count] +
              digits_value(first, first_count);
  magnitude = magnitude * POWERS_OF_TEN[second_count] +
              digits_value(second, second_count);
  d += first_count + second_count;
  if (second_count < 8) return d;
  for (;;) {
    const uint64_t chunk = load_eight(d);
    const unsigned count = leading_digits(chunk);
    magnitude = magnitude * POWERS_OF_TEN[count] + digits_value(chunk, count);
    d += count;
    if (count < 8) return d;
  }
}

int32_t signed_value(uint32_t magnitude, bool negative) {
  return static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
}

// Drops the bytes before `keep`, which must not be before `next`, and moves
// the rest to the front of the buffer.
void discard_before(Reader& reader, char* keep) {
  const ptrdiff_t shift = keep - reader.buffer;
  const size_t kept = static_cast<size_t>(reader.limit - keep);
  std::memmove(reader.buffer, keep, kept);
  reader.buffer_offset += static_cast<uint64_t>(shift);
  reader.next -= shift;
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
    q = scan_digits(reader.next, magnitude);
    if (q < reader.limit || reader.at_end) break;
  }
  reader.next = q;
  value = signed_value(magnitude, negative);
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
  reader.line_feeds = 0;
  reader.line_start = 0;
  reader.token_offset = 0;
}

ReadStatus read_int(Reader& reader, int32_t& value) {
  // The sentinel after the bytes in hand is not white space, so this loop
  // stops at the buffer's end without a bounds test of its own.
  char* p = reader.next;
  for (;;) {
    for (; is_space(*p); ++p) {
      if (*p == '\n') {
        ++reader.line_feeds;
        reader.line_start = offset_of(reader, p + 1);
      }
    }
    if (p < reader.limit) break;
    reader.next = p;
    discard_before(reader, reader.limit);
    if (!fill(reader)) {
      reader.token_offset = offset_of(reader, reader.limit);
      return reader.error_number != 0 ? ReadStatus::read_error
                                      : ReadStatus::end_of_input;
    }
    p = reader.next;
  }
  reader.next = p;
  reader.token_offset = offset_of(reader, p);

  for (;;) {
    const bool negative = *p == '-';
    char* const digits = is_sign(*p) ? p + 1 : p;
    uint32_t magnitude = 0;
    char* const q = scan_digits(digits, magnitude);
    const bool cut = q == reader.limit && !reader.at_end;
    if (!cut) {
      // A read error leaves a token at the block's end unfinished.
      if (q == reader.limit && reader.error_number != 0) {
        return ReadStatus::read_error;
      }
      if (q == digits) return ReadStatus::not_integer;
      reader.next = q;
      value = signed_value(magnitude, negative);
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

ReadStatus read_values(Reader& reader, int32_t* values, int32_t count,
                       int32_t& done) {
  // The loop takes tokens that lie whole in the bytes in hand, with the
  // reader's state in locals; anything else (a block's end, a bad token)
  // goes through read_int.
  char* p = reader.next;
  const char* limit = reader.limit;
  uint64_t line_feeds = reader.line_feeds;
  const char* line_begin = nullptr;  // past the last line feed seen here
  int32_t i = 0;
  while (i < count) {
    for (; is_space(*p); ++p) {
      const bool feed = *p == '\n';
      line_feeds += feed ? 1 : 0;
      line_begin = feed ? p + 1 : line_begin;
    }
    const bool negative = *p == '-';
    char* const digits = p + (is_sign(*p) ? 1 : 0);
    uint32_t magnitude = 0;
    char* const q = scan_digits(digits, magnitude);
    if (q != digits && q != limit) {
      values[i++] = signed_value(magnitude, negative);
      p = q;
      continue;
    }

    reader.next = p;
    reader.line_feeds = line_feeds;
    if (line_begin != nullptr)
      reader.line_start = offset_of(reader, line_begin);
    const ReadStatus status = read_int(reader, values[i]);
    if (status != ReadStatus::ok) {
      done = i;
      return status;
    }
    ++i;
    p = reader.next;
    limit = reader.limit;
    line_feeds = reader.line_feeds;
    line_begin = nullptr;
  }
  reader.next = p;
  reader.line_feeds = line_feeds;
  if (line_begin != nullptr) reader.line_start = offset_of(reader, line_begin);
  done = count;
  return ReadStatus::ok;
}

TextPosition last_position(const Reader& reader) {
  return TextPosition{reader.line_feeds + 1,
                      reader.token_offset - reader.line_start + 1};
}

size_t rejected_token(Reader& reader, char* text) {
  for (;;) {
    const char* start = reader.next;
    const size_t in_hand = static_cast<size_t>(reader.limit - start);
    const size_t scan = std::min(in_hand, TOKEN_TEXT_MAX);
    size_t length = 0;
    while (length < scan && !is_space(start[length])) ++length;
    if (length < scan || length == TOKEN_TEXT_MAX || reader.at_end) {
      std::memcpy(text, start, length);
      return length;
    }
    // The token runs to the end of the bytes in hand: fetch the rest.
    discard_before(reader, reader.next);
    fill(reader);
  }
}
