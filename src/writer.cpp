#include "writer.hpp"

#include <cerrno>
#include <cstring>

namespace {

// The most digits of a 32-bit magnitude.
constexpr unsigned DIGITS_MAX = 10;

// "00".."99", so two digits go out with one copy.
constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536"
    "37383940414243444546474849505152535455565758596061626364656667686970717273"
    "74757677787980818283848586878889909192939495969798990";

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

}  // namespace

char* format_int(char* out, int32_t value) {
  // Negating in unsigned arithmetic keeps INT32_MIN exact. The sign is
  // always stored and only counted when it is there: a branch on it would
  // be mispredicted half the time on mixed data.
  const auto bits = static_cast<uint32_t>(value);
  const bool negative = value < 0;
  const uint32_t magnitude = negative ? 0u - bits : bits;
  *out = '-';
  out += negative ? 1 : 0;

  // All ten digits, leading zeros included, are made without a branch;
  // then the significant ones are copied as one fixed-size block.
  char digits[2 * DIGITS_MAX];
  const uint32_t top = magnitude / 100000000;
  const uint32_t low = magnitude % 100000000;
  const uint32_t upper = low / 10000;
  const uint32_t lower = low % 10000;
  std::memcpy(digits, DIGIT_PAIRS + 2 * top, 2);
  std::memcpy(digits + 2, DIGIT_PAIRS + 2 * (upper / 100), 2);
  std::memcpy(digits + 4, DIGIT_PAIRS + 2 * (upper % 100), 2);
  std::memcpy(digits + 6, DIGIT_PAIRS + 2 * (lower / 100), 2);
  std::memcpy(digits + 8, DIGIT_PAIRS + 2 * (lower % 100), 2);
  const unsigned length = decimal_length(magnitude);
  std::memcpy(out, digits + DIGITS_MAX - length, DIGITS_MAX);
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
  char* p = format_int(writer.next, count);
  *p++ = ' ';
  p = format_int(p, modulus);
  *p++ = '\n';
  writer.next = p;
  for (int32_t i = 0; i < count; ++i) {
    make_room(writer);
    p = format_int(writer.next, values[i]);
    *p++ = '\n';
    writer.next = p;
  }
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
