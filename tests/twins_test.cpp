// Each vector kernel against its plain twin: the same answers on the same
// bytes, with the kernels in use (the suite runs again with the baseline
// kernels forced, so both builds of them meet the twin).

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "digits.hpp"
#include "dispatch.hpp"
#include "token_window.hpp"

namespace {

// Bytes with room before and after, as the input buffer keeps them.
struct Padded {
  char bytes[16 + WINDOW_BYTES + 64];
  char* window() { return bytes + 16; }
};

// Every kind of byte a window meets: digits, the six white-space bytes,
// signs, their neighbours in the byte order and bytes with the high bit.
char random_byte(std::mt19937& random) {
  static const char kinds[] = "0123456789 \t\n\v\f\r+-/:*,\x08\x0e\x1f!\x7f";
  std::uniform_int_distribution<int> pick(0, 3);
  if (pick(random) == 0) {
    return static_cast<char>(
        std::uniform_int_distribution<int>(0, 255)(random));
  }
  std::uniform_int_distribution<size_t> kind(0, sizeof kinds - 2);
  return kinds[kind(random)];
}

struct MasksOf {
  template <typename Isa>
  [[gnu::always_inline]] static WindowMasks run(const char* p) {
    return window_masks(p, Isa{});
  }
};

TEST(Twins, WindowMasks) {
  std::mt19937 random(7);
  Padded padded{};
  for (int round = 0; round < 20000; ++round) {
    for (char& byte : padded.bytes) byte = random_byte(random);
    const WindowMasks plain = window_masks(padded.window(), Plain{});
    const WindowMasks kernel = run_kernels<MasksOf>(padded.window());
    const std::string where = std::string(padded.window(), WINDOW_BYTES) +
                              " (round " + std::to_string(round) + ")";
    EXPECT_EQ(kernel.digit, plain.digit) << where;
    EXPECT_EQ(kernel.nonzero, plain.nonzero) << where;
    EXPECT_EQ(kernel.space, plain.space) << where;
    EXPECT_EQ(kernel.minus, plain.minus) << where;
    EXPECT_EQ(kernel.sign, plain.sign) << where;
    if (HasFailure()) return;
  }
}

struct RunOf {
  template <typename Isa>
  [[gnu::always_inline]] static uint64_t run(const char* end, unsigned length) {
    return run_value(end, length, Isa{});
  }
};

struct LeadingOf {
  template <typename Isa>
  [[gnu::always_inline]] static unsigned run(const char* d) {
    return leading_digits(d, Isa{});
  }
};

TEST(Twins, DigitRunValueAndLength) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> digit('0', '9');
  Padded padded{};
  for (int round = 0; round < 2000; ++round) {
    for (char& byte : padded.bytes) byte = random_byte(random);
    char* const start = padded.window();
    for (unsigned length = 0; length <= 20; ++length) {
      for (unsigned i = 0; i < length; ++i) {
        start[i] = static_cast<char>(digit(random));
      }
      start[length] = ' ';
      EXPECT_EQ(run_kernels<LeadingOf>(start), leading_digits(start, Plain{}))
          << std::string(start, 16);
      EXPECT_EQ(run_kernels<RunOf>(start + length, length),
                run_value(start + length, length, Plain{}))
          << std::string(start, length);
    }
    if (HasFailure()) return;
  }
}

}  // namespace
