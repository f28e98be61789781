// Each vector kernel against its plain twin: the same answers on the same
// bytes, with the kernels in use (the suite runs again with the baseline
// kernels forced, so both builds of them meet the twin).

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "case_bounds.hpp"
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

// The rule of case_bounds.hpp a byte at a time: digit runs are counted, a
// sign must come right before a digit, and any other byte that is not
// white space, or the end of the input, stops the count.
CaseEnd skip_by_bytes(const char* p, const char* limit, bool last,
                      int32_t count) {
  if (count == 0) return CaseEnd{Bounds::found, p};
  const Bounds at_end = last ? Bounds::odd : Bounds::need_more;
  int32_t runs = 0;
  const char* q = p;
  while (q < limit) {
    if (is_digit(*q)) {
      const char* r = q;
      while (r < limit && is_digit(*r)) ++r;
      if (++runs == count) {
        return CaseEnd{r < limit || last ? Bounds::found : Bounds::need_more,
                       r};
      }
      q = r;
    } else if (is_space(*q)) {
      ++q;
    } else if (is_sign(*q) && q + 1 == limit) {
      return CaseEnd{at_end, q};
    } else if (is_sign(*q) && is_digit(q[1])) {
      ++q;
    } else {
      return CaseEnd{Bounds::odd, q};
    }
  }
  return CaseEnd{at_end, q};
}

// Values' text with room after it, which holds `fill`: digits there must
// not be counted, nor other bytes taken for strays.
struct ScanText {
  std::vector<char> bytes;
  ScanText(const std::string& text, char fill) : bytes(text.size() + 64, fill) {
    std::memcpy(bytes.data(), text.data(), text.size());
  }
};

// skip_values against its plain twin, and the twin against the rule, for
// every count up to one more than the text holds, every length of the
// bytes in hand and either end. The end is compared only where the case
// is found, as the contract gives it only there.
void expect_skips_agree(const std::string& name, const std::string& text) {
  for (const char fill : {'7', 'x'}) {
    const ScanText scan(text, fill);
    const char* const p = scan.bytes.data();
    // The runs that the rule counts in the whole text.
    int32_t runs = 0;
    while (skip_by_bytes(p, p + text.size(), true, runs + 1).bounds ==
           Bounds::found) {
      ++runs;
    }
    for (int32_t count = 0; count <= runs + 1; ++count) {
      for (size_t in_hand = 0; in_hand <= text.size(); ++in_hand) {
        for (const bool last : {false, true}) {
          const char* const limit = p + in_hand;
          const CaseEnd rule = skip_by_bytes(p, limit, last, count);
          const CaseEnd plain = skip_values_plain(p, limit, last, count);
          const CaseEnd kernel = skip_values(p, limit, last, count);
          const auto where = [&] {
            return name + ": count " + std::to_string(count) + ", " +
                   std::to_string(in_hand) + " bytes in hand" +
                   (last ? ", last" : "") + ", fill " + fill;
          };
          ASSERT_EQ(plain.bounds, rule.bounds) << where();
          ASSERT_EQ(kernel.bounds, plain.bounds) << where();
          if (rule.bounds == Bounds::found) {
            ASSERT_EQ(plain.end - p, rule.end - p) << where();
            ASSERT_EQ(kernel.end - p, plain.end - p) << where();
          }
        }
      }
    }
  }
}

// `text` put at `at`, after blanks.
std::string at_byte(size_t at, const std::string& text) {
  return std::string(at, ' ') + text;
}

TEST(Twins, SkipValues) {
  struct Text {
    const char* name;
    std::string text;
  };
  std::string values_on_lines;
  for (int i = 0; i < 60; ++i) {
    values_on_lines += (i % 3 == 0 ? "-" : "") + std::to_string(i * 7919) +
                       (i % 5 == 4 ? "\r\n" : "\n");
  }
  const Text texts[] = {
      {"empty", ""},
      {"blanks", std::string(150, ' ')},
      {"values on lines", values_on_lines},
      {"every white-space byte", "1 2\t3\n4\v5\f6\r7 \t\n\v\f\r8"},
      {"signs right before digits", "-1 +2 5-3 4+6 -0 +0"},
      {"a letter", "1 2 x 3"},
      {"a comma", "1,2 3"},
      {"a dot", "1 2.5 3"},
      {"a byte below the blanks", std::string("1 2\0 3", 7)},
      {"a byte between the blanks and the signs", "1 2\x1f 3"},
      {"a byte with the high bit", "1 2\x80 3 \xff"},
      {"a sign before a blank", "1 2 - 3"},
      {"a sign after a sign", "1 +-2 3"},
      {"a sign last", "1 2 -"},
      {"a sign before a stray", "1 -x 2"},
      {"digits past the window", std::string(150, '9') + " 1"},
      {"a sign at the window's last byte, a digit after",
       at_byte(63, "-5 6 7")},
      {"a sign at the window's last byte, a blank after", at_byte(63, "- 5 6")},
      {"a sign at the window's last byte, a letter after", at_byte(63, "+x 5")},
      {"a sign at the window's last byte, a sign after", at_byte(63, "--5")},
      {"a sign at the window's first byte", at_byte(64, "-5 6")},
      {"a run across the window's edge", at_byte(60, "123456789 42")},
      {"a run from the window's last byte", at_byte(63, "12 3")},
      {"a run to the window's last byte", at_byte(60, "1234 5")},
      {"a run from the window's first byte", at_byte(64, "12 3")},
      {"runs across two edges", at_byte(10, std::string(130, '8') + " 9 -1")},
      {"a stray at the window's last byte", at_byte(62, "1x 2")},
      {"a stray at the window's first byte", at_byte(62, "1 x2")},
      {"a stray in a later window", values_on_lines + "x 1 2"},
      {"a stray after the values", "1 2 3x"},
      {"tokens packed two to a byte pair", std::string(70, '1') + "-1-1-1-1"},
  };
  for (const Text& text : texts) {
    expect_skips_agree(text.name, text.text);
    if (HasFailure()) return;
  }
}

// Random texts of the bytes that matter to the count, for what the table
// does not think of.
TEST(Twins, SkipValuesOnRandomTexts) {
  std::mt19937 random(13);
  static const char kinds[] = "0123456789012345    \n\n-+x";
  std::uniform_int_distribution<size_t> kind(0, sizeof kinds - 2);
  std::uniform_int_distribution<size_t> length(0, 160);
  for (int round = 0; round < 200; ++round) {
    std::string text(length(random), ' ');
    for (char& byte : text) byte = kinds[kind(random)];
    // Most texts stop having a stray, so that the counts go far.
    if (round % 4 != 0) {
      for (char& byte : text) byte = byte == 'x' ? ' ' : byte;
    }
    expect_skips_agree("round " + std::to_string(round) + " \"" + text + "\"",
                       text);
    if (HasFailure()) return;
  }
}

}  // namespace
