#include "value_text.hpp"

#include <cstring>

#include "byte_order.hpp"

namespace {

// The text of every number from 0000 to 9999, four digits with leading
// zeros, the first digit in the lowest byte: eight digits are two lookups.
// A text is put together from them by shifts, its first byte lowest, and
// stored through little_endian(), so that its bytes lie in order on a
// machine of either byte order.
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

}  // namespace

void set_value_text(ValueText& text, int32_t value) {
  // The text is made in two registers and stored whole, from the ten
  // digits with their leading zeros. Building it in memory and copying the
  // record out stalled on the copy (the whole program took twice as long on
  // unsigned values), and a copy of the text's own length is a call or a
  // branch.
  const auto bits = static_cast<uint32_t>(value);
  const uint32_t negative = bits >> 31;
  const uint32_t magnitude = (bits ^ (0u - negative)) + negative;
  const uint32_t top = magnitude / 100000000;
  const uint32_t low = magnitude % 100000000;
  const uint64_t first_eight = FOUR_DIGITS.of[top] >> 16 |
                               uint64_t{FOUR_DIGITS.of[low / 10000]} << 16 |
                               uint64_t{FOUR_DIGITS.of[low % 10000]} << 48;
  const uint64_t last_two = FOUR_DIGITS.of[low % 10000] >> 16;
  // The digits shifted down past the leading zeros, then up by a byte for
  // the minus sign of a negative value.
  const unsigned digits = decimal_length(magnitude);
  const unsigned drop = 8 * (MAX_TEXT_DIGITS - digits);  // 0 to 72
  const uint64_t kept_low = drop < 64 ? first_eight >> drop | (last_two << 1)
                                                                  << (63 - drop)
                                      : last_two >> (drop - 64);
  const uint64_t kept_high = drop < 64 ? last_two >> drop : 0;
  const unsigned sign = 8 * negative;  // 0 or 8
  const uint64_t shifted_low =
      little_endian(kept_low << sign | ('-' & (0u - negative)));
  const uint64_t shifted_high =
      little_endian(kept_high << sign | (kept_low >> 1) >> (63 - sign));
  std::memcpy(text.bytes, &shifted_low, sizeof shifted_low);
  std::memcpy(text.bytes + sizeof shifted_low, &shifted_high,
              sizeof(ValueText) - 1 - sizeof shifted_low);
  text.length = static_cast<uint8_t>(digits + negative);
}
