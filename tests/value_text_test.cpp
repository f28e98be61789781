#include "value_text.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Each power of ten that an int32 magnitude reaches, 10^0 to 10^9, and the
// number below each: where a text gains a digit.
std::vector<uint32_t> digit_count_edges() {
  std::vector<uint32_t> edges;
  for (uint32_t power = 1; power <= 1000000000; power *= 10) {
    edges.push_back(power - 1);
    edges.push_back(power);
  }
  return edges;
}

TEST(DecimalLength, AtEveryPowerOfTenAndOfTwo) {
  std::vector<uint32_t> magnitudes = digit_count_edges();
  // The length is first guessed from the highest set bit.
  for (unsigned bit = 0; bit < 32; ++bit) {
    magnitudes.push_back(uint32_t{1} << bit);
    magnitudes.push_back((uint32_t{1} << bit) - 1);
  }
  magnitudes.push_back(UINT32_MAX);
  for (const uint32_t magnitude : magnitudes) {
    EXPECT_EQ(decimal_length(magnitude), std::to_string(magnitude).size())
        << magnitude;
  }
}

TEST(SetValueText, BoundariesAndDigitCounts) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "0"},
      {7, "7"},
      {-7, "-7"},
      {10, "10"},
      {-10, "-10"},
      {-99, "-99"},
      {99, "99"},
      {100, "100"},
      {-100, "-100"},
      {-12345678, "-12345678"},
      {99999999, "99999999"},
      {100000000, "100000000"},
      {123456789, "123456789"},
      {-999999999, "-999999999"},
      {1000000000, "1000000000"},
      {INT_MAX, "2147483647"},
      {INT_MIN, "-2147483648"},
  };
  for (const auto& [value, text] : cases) {
    // The text is shifted into place by its length.
    ValueText record;
    set_value_text(record, value);
    EXPECT_EQ(std::string(record.bytes, record.length), text);
  }
}

TEST(SetValueText, EveryPowerOfTenAndTheNumberBelowIt) {
  for (const uint32_t magnitude : digit_count_edges()) {
    for (const int64_t value : {int64_t{magnitude}, -int64_t{magnitude}}) {
      ValueText record;
      set_value_text(record, static_cast<int32_t>(value));
      EXPECT_EQ(std::string(record.bytes, record.length),
                std::to_string(value));
    }
  }
}

// A token and the text cut from it.
struct Token {
  const char* spelling;
  unsigned significant_digits;  // 1 for a run of zeros
  bool below_zero;
  const char* text;
};

TEST(CutValueText, DropsPlusSignsLeadingZerosAndTheMinusOfZero) {
  const Token tokens[] = {
      {"5", 1, false, "5"},
      {"+5", 1, false, "5"},
      {"007", 1, false, "7"},
      {"-0", 1, false, "0"},
      {"-000", 1, false, "0"},
      {"+0", 1, false, "0"},
      {"-0042", 2, true, "-42"},
      {"-42", 2, true, "-42"},
      {"+000999999", 6, false, "999999"},
      {"-0001000000", 7, true, "-1000000"},
      {"0000000000000001", 1, false, "1"},
      {"+0000000000000001000000000", 10, false, "1000000000"},
      {"-02147483648", 10, true, "-2147483648"},
      {"2147483647", 10, false, "2147483647"},
  };
  for (const Token& token : tokens) {
    // The token among other bytes, as in a block of input.
    char block[64];
    std::memset(block, 'x', sizeof block);
    const size_t length = std::strlen(token.spelling);
    std::memcpy(block + 16, token.spelling, length);
    ValueText record;
    cut_value_text(record, block + 16 + length, token.significant_digits,
                   token.below_zero);
    EXPECT_EQ(std::string(record.bytes, record.length), token.text)
        << token.spelling;
  }
}

}  // namespace
