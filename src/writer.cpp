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

// The number of decimal digits of `value`. The bit length times log10(2)
// (1233 / 4096) is the length or one too many; one comparison decides.
unsigned decimal_length(uint32_t value) {
  static constexpr uint32_t THRESHOLDS[] = {
      0,      10,      100,      1000,      10000,
      100000, 1000000, 10000000, 100000000, 1000000000};
  const auto bits = static_cast<unsigned>(32 - __builtin_clz(value | 1));
  const unsigned guess = (bits * 1233) >> 12;
  return guess + (value >= THRESHOLDS[guess] ? 1 : 0);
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

// format_int, inlined where it is hot. Writes up to 11 bytes from `out`.
[[gnu::always_inline]] inline char* put_int(char* out, int32_t value) {
  // Negating in unsigned arithmetic keeps INT32_MIN exact. Nothing here
  // branches on the sign or the length: on mixed data such a branch would
  // be mispredicted half the time. The sign is always stored and only
  // counted when it is there.
  const auto bits = static_cast<uint32_t>(value);
  const uint32_t negative = bits >> 31;
  const uint32_t magnitude = (bits ^ (0u - negative)) + negative;
  *out = '-';
  out += negative;

  // The ten digits, leading zeros included, are the two of `top` and the
  // eight of `low`; the number is their last `length` bytes. Of the eight,
  // the last min(length, 8) are shifted down to the first bytes, and of
  // the two, the last max(length, 8) - 8: none for a short number, whose
  // eight then overwrite them.
  const uint32_t top = magnitude / 100000000;
  const uint32_t low = magnitude % 100000000;
  const uint64_t eight =
      FOUR_DIGITS.of[low / 10000] | uint64_t{FOUR_DIGITS.of[low % 10000]} << 32;
  const uint32_t two = FOUR_DIGITS.of[top] >> 16;
  const unsigned length = decimal_length(magnitude);
  const unsigned from_eight = length < 8 ? length : 8;
  const unsigned from_two = length - from_eight;
  store_two(out, two >> (8 * (2 - from_two)));
  store_eight(out + from_two, eight >> (8 * (8 - from_eight)));
  return out + length;
}

}  // namespace

char* format_int(char* out, int32_t value) { return put_int(out, value); }

void writer_init(Writer& writer, ByteSink sink, bool flush_each_case) {
  writer.sink = sink;
  writer.next = writer.buffer;
  writer.error_number = 0;
  writer.flush_each_case = flush_each_case;
}

void write_case(Writer& writer, int32_t count, int32_t modulus,
                const int32_t* values) {
  char* p = put_int(writer.next, count);
  *p++ = ' ';
  p = put_int(p, modulus);
  *p++ = '\n';
  for (int32_t i = 0;;) {
    // As many values as surely fit before the block is full go out with no
    // test of room each.
    const ptrdiff_t room = writer.buffer + WRITE_BLOCK - p;
    const auto fit = static_cast<int32_t>(
        std::max<ptrdiff_t>(room, 0) / static_cast<ptrdiff_t>(MAX_VALUE_LINE));
    const int32_t stop = count - i < fit ? count : i + fit;
    for (; i < stop; ++i) {
      p = put_int(p, values[i]);
      *p++ = '\n';
    }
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
