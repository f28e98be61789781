#include "writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The longest value line: "-2147483648\n".
constexpr size_t MAX_VALUE_LINE = 12;

// The text of every number from 0000 to 9999, four digits with leading
// zeros, the first digit in the lowest byte: eight digits are two lookups.
struct FourDigitTexts {
  uint32_t of[10000];
};

constexpr FourDigitTexts four_digit_texts() {
  FourDigitTexts texts{};
  for (uint32_t n = 0; n < 10000; ++n) {
    texts.of[n] = (n / 1000 + '0') | (n / 100 % 10 + '0') << 8 |
                  (n / 10 % 10 + '0') << 16 | (n % 10 + '0') << 24;
  }
  return texts;
}

constexpr FourDigitTexts FOUR_DIGITS = four_digit_texts();

// The number of decimal digits of `value`. A number whose highest set bit
// is bit b has as many digits as 2^b or one more; one comparison decides.
unsigned decimal_length(uint32_t value) {
  static constexpr uint8_t DIGITS_OF_POWER_OF_TWO[32] = {
      1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 4, 5,  5,
      5, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10};
  static constexpr uint64_t POWERS_OF_TEN[11] = {
      1,       10,       100,       1000,       10000,      100000,
      1000000, 10000000, 100000000, 1000000000, 10000000000};
  const auto top_bit = static_cast<unsigned>(31 ^ __builtin_clz(value | 1));
  const unsigned shortest = DIGITS_OF_POWER_OF_TWO[top_bit];
  return shortest + (value >= POWERS_OF_TEN[shortest] ? 1 : 0);
}

void make_room(Writer& writer) {
  if (writer.next >= writer.buffer + WRITE_BLOCK) flush(writer);
}

void store_two(char* out, uint32_t bytes) {
  const auto two = static_cast<uint16_t>(bytes);
  std::memcpy(out, &two, sizeof two);
}

void store_eight(char* out, uint64_t bytes) {
  std::memcpy(out, &bytes, sizeof bytes);
}

// Writes the decimal form of `value` so that it ends just before `end`, and
// returns where it begins. Stores into the 11 bytes before `end`: all ten
// digits, leading zeros included, and a minus sign go in at fixed places
// whatever the length, and what lies before the number is left to be
// overwritten by whatever is written there next. So lines written from the
// last back need no shift to drop leading zeros, and nothing here branches
// on the sign or the length, which on mixed data would be mispredicted half
// the time. Negating in unsigned arithmetic keeps INT32_MIN exact.
[[gnu::always_inline]] inline char* put_int_before(char* end, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  const uint32_t negative = bits >> 31;
  const uint32_t magnitude = (bits ^ (0u - negative)) + negative;
  const uint32_t top = magnitude / 100000000;
  const uint32_t low = magnitude % 100000000;
  store_eight(end - 8, FOUR_DIGITS.of[low / 10000] |
                           uint64_t{FOUR_DIGITS.of[low % 10000]} << 32);
  store_two(end - 10, FOUR_DIGITS.of[top] >> 16);
  const unsigned length = decimal_length(magnitude);
  end[-1 - static_cast<ptrdiff_t>(length)] = '-';
  return end - length - negative;
}

// Bytes below the start of a run of numbers written back to front that
// put_int_before may store into.
constexpr size_t BACKWARD_SPILL = 10;

// The longest header line: "-2147483648 -2147483648\n".
constexpr size_t MAX_HEADER_LINE = 24;
static_assert(BACKWARD_SPILL + MAX_HEADER_LINE <= WRITE_SLACK,
              "a header is built that far past the end of a full block");

}  // namespace

char* format_int(char* out, int32_t value) {
  char text[16];
  char* const end = text + sizeof text;
  const char* const start = put_int_before(end, value);
  const auto length = static_cast<size_t>(end - start);
  std::memcpy(out, start, length);
  return out + length;
}

void writer_init(Writer& writer, ByteSink sink, bool flush_each_case) {
  writer.sink = sink;
  writer.next = writer.buffer;
  writer.error_number = 0;
  writer.flush_each_case = flush_each_case;
}

void write_case(Writer& writer, int32_t count, int32_t modulus,
                const int32_t* values) {
  char* p = writer.next;
  bool header_due = true;
  for (int32_t i = 0;;) {
    // As many lines as surely fit before the block is full are written from
    // the last back, each number against the line feed after it, above room
    // enough for the longest, with the header below them the first time;
    // then the run is moved down into place.
    const ptrdiff_t header_room =
        header_due ? static_cast<ptrdiff_t>(MAX_HEADER_LINE) : 0;
    const ptrdiff_t room = writer.buffer + WRITE_BLOCK - p - header_room;
    const auto fit = static_cast<int32_t>(
        std::max<ptrdiff_t>(room, 0) / static_cast<ptrdiff_t>(MAX_VALUE_LINE));
    const int32_t stop = count - i < fit ? count : i + fit;
    char* const top = p + BACKWARD_SPILL + header_room +
                      static_cast<ptrdiff_t>(stop - i) *
                          static_cast<ptrdiff_t>(MAX_VALUE_LINE);
    char* start = top;
    for (int32_t j = stop; j > i;) {
      *--start = '\n';
      start = put_int_before(start, values[--j]);
    }
    if (header_due) {
      *--start = '\n';
      start = put_int_before(start, modulus);
      *--start = ' ';
      start = put_int_before(start, count);
      header_due = false;
    }
    const auto length = static_cast<size_t>(top - start);
    std::memmove(p, start, length);
    p += length;
    i = stop;
    if (i == count) break;
    writer.next = p;
    flush(writer);
    p = writer.next;
  }
  writer.next = p;
  make_room(writer);
  if (writer.flush_each_case) flush(writer);
}

void write_end(Writer& writer) {
  std::memcpy(writer.next, "0 0\n", 4);
  writer.next += 4;
}

bool flush(Writer& writer) {
  const char* p = writer.buffer;
  const char* const end = writer.next;
  writer.next = writer.buffer;
  while (writer.error_number == 0 && p < end) {
    const long wrote =
        writer.sink.write(writer.sink.context, p, static_cast<size_t>(end - p));
    if (wrote <= 0) {
      writer.error_number = errno != 0 ? errno : EIO;
    } else {
      p += wrote;
    }
  }
  return writer.error_number == 0;
}
