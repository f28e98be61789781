#include "reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Hands out a string in blocks of at most `block` bytes, then fails with
// `fail_errno` if that is set, or ends.
struct StringSource {
  std::string bytes;
  size_t block;
  int fail_errno;
  size_t at;
};

long source_read(void* context, char* buffer, size_t capacity) {
  auto& source = *static_cast<StringSource*>(context);
  if (source.at == source.bytes.size() && source.fail_errno != 0) {
    errno = source.fail_errno;
    return -1;
  }
  size_t n =
      std::min({capacity, source.block, source.bytes.size() - source.at});
  std::memcpy(buffer, source.bytes.data() + source.at, n);
  source.at += n;
  return static_cast<long>(n);
}

InputBuffer buffer;

// One integer read as the case loop reads it: the buffer is asked for more
// while the reader needs it.
struct Next {
  IntegerRead read;
  ReadFault fault;
  bool failed;            // the source failed
  TextPosition position;  // of the integer, or of where the read stopped
};

Next next_integer() {
  for (;;) {
    ReadFault fault{};
    const IntegerRead read = read_integer(input_span(buffer), fault);
    if (read.status == ReadStatus::need_more) {
      if (refill(buffer, read.start) == Fill::failed) {
        return {read, fault, true, {}};
      }
      continue;
    }
    Next next{read, fault, false, fault.position};
    if (read.status == ReadStatus::ok) {
      next.position = position_of(input_span(buffer), read.start);
      consume_to(buffer, read.end);
    }
    return next;
  }
}

struct Outcome {
  std::vector<int32_t> values;
  ReadStatus status;  // the status that stopped the reading
  bool failed;        // the source failed
  TextPosition position;
};

Outcome read_all(StringSource& source) {
  buffer_init(buffer, ByteSource{source_read, &source});
  Outcome outcome{{}, ReadStatus::ok, false, {}};
  for (;;) {
    const Next next = next_integer();
    outcome.status = next.read.status;
    outcome.failed = next.failed;
    outcome.position = next.position;
    if (next.failed || outcome.status != ReadStatus::ok) return outcome;
    outcome.values.push_back(next.read.value);
  }
}

// read_values over the buffer, as the case loop calls it, asking for at most
// `per_call` values a call, as cases of that many would.
ValuesRead read_values_all(int32_t* values, ValueText* texts, int32_t count,
                           ReadFault& fault, int32_t per_call) {
  int32_t done = 0;
  for (;;) {
    ValuesRead read =
        read_values(input_span(buffer), values + done, texts + done,
                    std::min(count - done, per_call), fault);
    done += read.done;
    read.done = done;
    consume_to(buffer, read.next);
    if (read.status == ReadStatus::ok && done < count) continue;
    if (read.status != ReadStatus::need_more) return read;
    if (refill(buffer, read.next) == Fill::failed) return read;
  }
}

// Block sizes that cut tokens at every kind of place, and one large block.
const size_t BLOCKS[] = {1, 2, 3, 7, READ_BLOCK};

struct TokenCase {
  const char* name;
  std::string input;
  std::vector<int32_t> values;
  ReadStatus stop;
};

TEST(ReadInteger, TokensInAnyBlockSize) {
  const std::string seventy_thousand_zeros(70000, '0');
  const TokenCase cases[] = {
      {"all six white-space bytes",
       "\t1\n2\v3\f4\r5 6",
       {1, 2, 3, 4, 5, 6},
       ReadStatus::end_of_input},
      {"signs need no blank", "5-3+4", {5, -3, 4}, ReadStatus::end_of_input},
      {"leading zeros",
       "007 -007 +0 -0",
       {7, -7, 0, 0},
       ReadStatus::end_of_input},
      {"low 32 bits kept",
       "4294967301 2147483648 -2147483649 -4294967296",
       {5, INT_MIN, INT_MAX, 0},
       ReadStatus::end_of_input},
      {"extremes",
       "2147483647 -2147483648",
       {INT_MAX, INT_MIN},
       ReadStatus::end_of_input},
      {"digit run longer than a block",
       seventy_thousand_zeros + "42 -" + seventy_thousand_zeros + "1",
       {42, -1},
       ReadStatus::end_of_input},
      {"empty", "", {}, ReadStatus::end_of_input},
      {"only white space", " \r\n\t ", {}, ReadStatus::end_of_input},
      {"lone sign", "1 +", {1}, ReadStatus::not_integer},
      {"doubled sign", "1 --5", {1}, ReadStatus::not_integer},
      {"sign then blank", "- 5", {}, ReadStatus::not_integer},
      {"letter after digits", "12x", {12}, ReadStatus::not_integer},
      {"NUL is not white space",
       std::string("1\0"
                   "2",
                   3),
       {1},
       ReadStatus::not_integer},
      {"0x85 is not white space",
       "1\x85"
       "2",
       {1},
       ReadStatus::not_integer},
  };
  for (const TokenCase& c : cases) {
    for (const size_t block : BLOCKS) {
      StringSource source{c.input, block, 0, 0};
      const Outcome outcome = read_all(source);
      EXPECT_EQ(outcome.values, c.values) << c.name << ", block " << block;
      EXPECT_EQ(outcome.status, c.stop) << c.name << ", block " << block;
    }
  }
}

// The integers at the start of `text` by the rules alone, one byte at a
// time: up to the first byte that does not continue an integer.
std::vector<int32_t> plain_integers(const std::string& text) {
  const auto is_space = [](char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
  };
  std::vector<int32_t> values;
  size_t at = 0;
  for (;;) {
    while (at < text.size() && is_space(text[at])) ++at;
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    if (at == text.size() || text[at] < '0' || text[at] > '9') return values;
    uint32_t magnitude = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      magnitude = magnitude * 10u + static_cast<uint32_t>(text[at] - '0');
    }
    values.push_back(
        static_cast<int32_t>(negative ? 0u - magnitude : magnitude));
  }
}

// read_values takes runs of plain tokens several at a time, found from masks
// of a window of bytes, and keeps a token as its value's text when it is
// written as the writer would write it. Wherever the tokens fall in the
// window or the block, it must read the integers the rules give, stop where
// reading one integer at a time stops, and give each value its own text.
TEST(ReadValues, AgreesWithTheRulesWhereverTheTokensFall) {
  std::vector<std::string> texts = {
      "1 22 333 4444 55555 666666 7777777 88888888 999999999 1000000000",
      "-2147483648\n2147483647\n-1\n0\n-0\n+7\n42\n-42\n123\n-99999",
      "5-3-4 -5-6 7\t8\r\n9\v10\f11 12 13 14 15",
      "1234567890123456 -12345678901234567 0000000000000000000042 1 2 3 4 5",
      "1 2 3 4 5 - 6 7 8 9",
      "1 2 3 4 5 --6 7 8 9",
      "1 2 3 4 5 6x 7 8 9",
      "1 2 3 4 5 6x 7 8 9 10 11 12",
      std::string("1 2 3 4 5 6\0 7 8 9", 19),
      "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25",
      "1      2      3      4      5      6      7      8      9      10",
      "2147483647 -2147483648 999999999 -1000000000 0 -7 10 -10 0 50 3",
      "6 7 1000000000000 1 2 3 4 5 6 7 8 9",
      "+0000000005 -0000012345 0001234567 -0000000000 +2147483647 "
      "-2147483648 +4294967295 -0002147483648 0000000000000042 1 2 3",
      "+1 +22 +333 -0004 05 +006 -0 +0 00 -00 7 8 9 10 11 12",
      "4294967295 2147483648 3000000000 4000000000 2147483647 1 2 3 4",
      // After a window with a value that wraps, the next copies its tokens
      // and makes the texts of those that wrap after it.
      "4294967295 1 2 3 4 -0 5 6 7 8 -0 4294967296 -2147483649 1 2 "
      "-2147483648 2147483647 -1 0 7 +4294967295 1 2 3 4 5",
      "1 2 3 4 12345678901234567 5 6 7 8 9 10 11 12 13",
      // Sixteen digits that wrap, too long for a window to hold five of,
      // so that some are read one at a time.
      "0528832678000017 0528832678000017 +0528832678000017 "
      "-0528832678000017 1234567890123456 1 2 3",
      "1 2 3 4 5 6 7 8 9 10 1234567890123456 12345678901234567 42 43 44",
      // A run too long to value right after ten short tokens, which a
      // window's masks hold together.
      "1 2 3 4 5 6 7 8 9 10 12345678901234567 11 12 13 14 15 16",
      "19 28 37 46 55 64 73 82 91 1111111111 2222222222 987654321 5",
      "\t1\v2\f3\r4\n5 6\t\t7\v\v8\f\f9\r\r10 11 12 13 14 15",
      "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 "
      "12345678 1 2 3 4 5",
      // Tokens too long for five to a window, as in columns padded with
      // blanks, so that windows read fewer, among them spellings of every
      // kind, a run too long for a window and a stray byte; then five to a
      // window again.
      "  -123456789   2147483647  -2147483648          -0           7  "
      "  +000000042 1 2 3 4 5 6 7 8 9 10 11 -0000000001     4294967295 "
      "           1 12345678901234567            2 3 4 5 6 7 8 9 10 11",
      "          1           2           3           4           5 "
      "          6           7 8x 9",
  };
  // Tokens whose value is written otherwise, each among plain ones, so that
  // a window may take it.
  const std::string unusual[] = {"007",         "-0",        "00",
                                 "-00",         "-05",       "2147483648",
                                 "-2147483649", "4294967301"};
  for (const std::string& token : unusual) {
    texts.push_back("1 -2 3 -4 " + token + " 5 -6 7 -8 9 10");
    // Among tokens short enough for a window to hold ten of them.
    texts.push_back("1 2 3 4 5 6 7 " + token + " 9 10 11 12 13 14 " + token +
                    " 16 17 18 19 20 21 22 23 24");
  }
  const size_t blocks[] = {1, 7, 100, READ_BLOCK};
  constexpr int32_t WANTED = 40;
  // Calls for few values are read a token at a time, and calls for more by
  // windows.
  const int32_t per_calls[] = {1, FEW_VALUES, FEW_VALUES + 1, WANTED};
  for (const int32_t per_call : per_calls) {
    for (const std::string& text : texts) {
      // A token can start at any byte of a window, and a window can start
      // anywhere in a block, its first bytes included.
      for (size_t shift = 0; shift < 80; ++shift) {
        const std::string input = std::string(shift, ' ') + text;
        for (const size_t block : blocks) {
          StringSource one_by_one{input, block, 0, 0};
          const Outcome expected = read_all(one_by_one);

          StringSource source{input, block, 0, 0};
          buffer_init(buffer, ByteSource{source_read, &source});
          int32_t values[WANTED];
          ValueText value_texts[WANTED];
          ReadFault fault{};
          const ValuesRead read =
              read_values_all(values, value_texts, WANTED, fault, per_call);
          const int32_t done = read.done;
          const std::string where = text + ", shift " + std::to_string(shift) +
                                    ", block " + std::to_string(block) +
                                    ", per call " + std::to_string(per_call);
          ASSERT_LT(expected.values.size(), size_t{WANTED});
          ASSERT_EQ(expected.values, plain_integers(input)) << where;
          EXPECT_EQ(std::vector<int32_t>(values, values + done),
                    expected.values)
              << where;
          EXPECT_EQ(read.status, expected.status) << where;
          for (int32_t i = 0; i < done; ++i) {
            char formatted[MAX_VALUE_TEXT];
            const char* const end =
                std::to_chars(formatted, formatted + sizeof formatted,
                              values[i])
                    .ptr;
            const auto formatted_length = static_cast<size_t>(end - formatted);
            const ValueText& got = value_texts[i];
            EXPECT_EQ(std::string(got.bytes, got.length),
                      std::string(formatted, formatted_length))
                << where << ", value " << i;
          }
          EXPECT_EQ(fault.position.line, expected.position.line) << where;
          EXPECT_EQ(fault.position.column, expected.position.column) << where;
        }
      }
    }
  }
}

// Counting back from the end of the last integer read, or from the white
// space after it, integers_back finds where each integer starts: glued
// signs, plus signs, leading zeros, runs too long to value and every kind
// of white space among them.
TEST(IntegersBack, FindsWhereEachIntegerReadStarts) {
  const std::string texts[] = {
      "1 22 333 4444 55555 666666 7777777 88888888 999999999 1000000000",
      "5-3-4 -5-6 7\t8\r\n9\v10\f11 12",
      "+7 -0 +0 00 -00 0007 -0000000001 +2147483647 7+8+9",
      "1234567890123456 -12345678901234567 0000000000000000000042 "
      "+99999999999999999999999999999999999999999",
      "4294967295 -2147483649 1\n",
      "\t\v\f\r\n-1 \t\v\f\r\n",
      "0",
  };
  for (const std::string& text : texts) {
    // The room before and after that the reader may load, as in the input
    // buffer, and its sentinel.
    std::string bytes = std::string(READ_LOOKBEHIND, '\0') + text +
                        std::string(READ_PADDING, '\0');
    char* const begin = &bytes[READ_LOOKBEHIND];
    char* const end = begin + text.size();
    const SpanPlace place{begin, 0, 0, 0, nullptr, 0};
    std::vector<char*> starts;
    char* p = begin;
    for (;;) {
      ReadFault fault{};
      const IntegerRead read =
          read_integer(InputSpan{p, end, true, &place}, fault);
      if (read.status != ReadStatus::ok) break;
      starts.push_back(read.start);
      p = read.end;
    }
    for (char* const from : {p, end}) {
      for (size_t back = 1; back <= starts.size(); ++back) {
        EXPECT_EQ(integers_back(from, static_cast<int32_t>(back)),
                  starts[starts.size() - back])
            << text << ", " << back << " back from byte " << from - begin;
      }
    }
  }
}

TEST(ReadInteger, ManyDigitsWrapLikeThirtyTwoBitArithmetic) {
  std::string digits;
  uint32_t expected = 0;
  for (int i = 0; i < 5000; ++i) {
    const char digit = static_cast<char>('0' + (i * 7 + 3) % 10);
    digits += digit;
    expected = expected * 10u + static_cast<uint32_t>(digit - '0');
  }
  for (const size_t block : BLOCKS) {
    StringSource source{"-" + digits, block, 0, 0};
    const Outcome outcome = read_all(source);
    ASSERT_EQ(outcome.values.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(outcome.values[0]), 0u - expected);
  }
}

TEST(ReadInteger, PositionsCountBytesFromOne) {
  struct PositionCase {
    const char* name;
    std::string input;
    int reads;  // position of the last of this many reads
    TextPosition expected;
  };
  const PositionCase cases[] = {
      {"first token", "  12 3", 1, {1, 3}},
      {"after CR LF", "1\r\n  -5", 2, {2, 3}},
      {"end of input after a line end", "1 5\n", 3, {2, 1}},
      {"end of input mid-line", "1 5", 3, {1, 4}},
      {"empty input", "", 1, {1, 1}},
      {"rejected token", "1\n2\n x", 3, {3, 2}},
      {"after a long run",
       "\n" + std::string(100000, '9') + "\n\n 8",
       2,
       {4, 2}},
      {"start of a long run", "\n\n  " + std::string(100000, '9'), 1, {3, 3}},
      // More line feeds in a row than a byte counter of the vector count
      // may take before it is summed.
      {"after many line feeds", std::string(5000, '\n') + " 8", 1, {5001, 2}},
  };
  for (const PositionCase& c : cases) {
    for (const size_t block : BLOCKS) {
      StringSource source{c.input, block, 0, 0};
      buffer_init(buffer, ByteSource{source_read, &source});
      TextPosition position{};
      for (int i = 0; i < c.reads; ++i) position = next_integer().position;
      EXPECT_EQ(position.line, c.expected.line)
          << c.name << ", block " << block;
      EXPECT_EQ(position.column, c.expected.column)
          << c.name << ", block " << block;
    }
  }
}

TEST(RejectedToken, UpToWhiteSpaceAtMostTwentyBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"1 abc def", "abc"},
      {"1 +", "+"},
      {"1 --5\n", "--5"},
      {"1 \xef\xbb\xbf"
       "2",
       "\xef\xbb\xbf"
       "2"},
      {"1 abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrst"},
  };
  for (const auto& [input, token] : cases) {
    for (const size_t block : BLOCKS) {
      StringSource source{input, block, 0, 0};
      buffer_init(buffer, ByteSource{source_read, &source});
      ASSERT_EQ(next_integer().read.status, ReadStatus::ok);
      const Next rejected = next_integer();
      ASSERT_EQ(rejected.read.status, ReadStatus::not_integer);
      EXPECT_EQ(std::string(rejected.fault.token, rejected.fault.token_length),
                token)
          << input << ", block " << block;
    }
  }
}

TEST(ReadInteger, ReadErrorAfterTheBytesThatArrived) {
  for (const size_t block : BLOCKS) {
    // The 3 is cut by the error: nothing says it was whole.
    StringSource source{"1 2 3", block, EIO, 0};
    const Outcome outcome = read_all(source);
    EXPECT_EQ(outcome.values, (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(buffer.error_number, EIO);
  }
}

TEST(ReadInteger, DoesNotReadPastAFinishedToken) {
  // An interactive user has typed one line; the reader must return its last
  // integer without asking for more.
  StringSource source{"4 5\n", 4, EIO, 0};
  buffer_init(buffer, ByteSource{source_read, &source});
  ASSERT_EQ(next_integer().read.status, ReadStatus::ok);
  const Next second = next_integer();
  ASSERT_FALSE(second.failed);
  ASSERT_EQ(second.read.status, ReadStatus::ok);
  EXPECT_EQ(second.read.value, 5);
}

}  // namespace
