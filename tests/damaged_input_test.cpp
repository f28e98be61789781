// No data lost: a valid stream of several cases over several lines, cut at
// every byte and, apart from that, spoilt at every byte. Each time the output
// must hold exactly the cases completed before the damage, and the fault must
// point at it. The expectations here are worked out from the shape of the
// stream itself; the reference of the stream check must agree with them and
// with the real run on every other detail (the fault's class and count),
// and so must the pipeline's run. tests/e2e_test.cpp puts a few of the same
// faults through the binary.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream_check.hpp"

namespace {

struct StreamCase {
  const char* text;    // the case's bytes in the stream
  const char* output;  // what remsort writes for it
};

// Every case ends in a one-digit token, so a cut can only drop a case whole,
// never shorten its last value into a different case. Between them, the cases
// span lines, use CR LF and the other white-space bytes, a sign without a
// blank, an empty case and a zero modulus with one value.
const StreamCase CASES[] = {
    {"3 10\r\n21 -12 7\n", "3 10\n-12\n21\n7\n"},
    {"0 +5\v", "0 5\n"},
    {"2 -3 8-4\n", "2 -3\n-4\n8\n"},
    {"1 0\f 9\t\n", "1 0\n9\n"},
};
const char TERMINATOR[] = "0 0\n";

struct Stream {
  std::string bytes;
  std::vector<size_t> case_ends;  // just past each case's last token
  std::vector<std::string> outputs;
  size_t terminator_end;  // just past the closing pair's last byte
};

bool is_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

size_t end_of_last_token(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && is_white_space(text[end - 1])) --end;
  return end;
}

Stream make_stream() {
  Stream stream{};
  for (const StreamCase& c : CASES) {
    stream.case_ends.push_back(stream.bytes.size() + end_of_last_token(c.text));
    stream.outputs.push_back(c.output);
    stream.bytes += c.text;
  }
  stream.terminator_end = stream.bytes.size() + end_of_last_token(TERMINATOR);
  stream.bytes += TERMINATOR;
  return stream;
}

// How many cases end at or before `offset`.
size_t cases_complete(const Stream& stream, size_t offset) {
  size_t complete = 0;
  while (complete < stream.case_ends.size() &&
         stream.case_ends[complete] <= offset) {
    ++complete;
  }
  return complete;
}

std::string output_of(const Stream& stream, size_t cases) {
  std::string output;
  for (size_t i = 0; i < cases; ++i) output += stream.outputs[i];
  return output;
}

// The 1-based line and column of the byte at `offset`.
TextPosition position_of(const std::string& bytes, size_t offset) {
  TextPosition position{1, 1};
  for (size_t i = 0; i < offset; ++i) {
    if (bytes[i] == '\n') {
      ++position.line;
      position.column = 1;
    } else {
      ++position.column;
    }
  }
  return position;
}

const size_t BLOCKS[] = {1, 2, 3, 7, WHOLE_BLOCKS};

// How a damaged stream must end. Whether an early end falls among a case's
// values or in a pair depends on where the cut fell; that detail is left to
// the reference.
enum class Ending { success, not_integer, input_ended };

struct Expectation {
  std::string output;
  Ending ending;
  uint64_t case_number;  // the case the fault hits; 0 for success
  TextPosition position;
  std::string token;
};

// Checks one damaged input in every block size: the parts of the outcome
// that `expected` gives, then everything against the reference.
void check_damaged(const std::string& input, const Expectation& expected,
                   const std::string& what) {
  const StreamResult reference = reference_run(input.data(), input.size());
  for (const size_t block : BLOCKS) {
    for (const bool flush_each_case : {false, true}) {
      const StreamResult real =
          real_run(input.data(), input.size(), block, flush_each_case);
      SCOPED_TRACE(what + ", block " + std::to_string(block) +
                   (flush_each_case ? ", flushing each case" : ""));
      ASSERT_EQ(real.output, expected.output);
      switch (expected.ending) {
        case Ending::success:
          ASSERT_EQ(real.fault, Fault::none);
          break;
        case Ending::not_integer:
          ASSERT_EQ(real.fault, Fault::not_integer);
          ASSERT_EQ(real.token, expected.token);
          break;
        case Ending::input_ended:
          ASSERT_TRUE(real.fault == Fault::ended_in_values ||
                      real.fault == Fault::ended_before_pair)
              << static_cast<int>(real.fault);
          break;
      }
      ASSERT_EQ(real.case_number, expected.case_number);
      ASSERT_EQ(real.line, expected.position.line);
      ASSERT_EQ(real.column, expected.position.column);
      ASSERT_EQ(first_difference(reference, real), "");
    }
  }
  // The same through the pipeline, its cases found, read whole or read by
  // segments, in batches small enough that the damage falls in one that a
  // worker holds, and in full ones.
  constexpr uint64_t ALL_CASES = uint64_t{MAX_CASE_VALUES} + 1;
  const BatchLimits pipelines[] = {
      {3, 2, 50, 0, 0, 0, false, false},
      {3, 2, 50, 0, ALL_CASES, 0, false, false},
      {FULL_BATCHES.values, FULL_BATCHES.cases, FULL_BATCHES.input_bytes, 0,
       ALL_CASES, 0, false, false},
      SMALL_SEGMENTS};
  for (const BatchLimits& limits : pipelines) {
    for (const size_t block : {size_t{7}, WHOLE_BLOCKS}) {
      ASSERT_EQ(
          compare_pipeline_runs(input.data(), input.size(), block, 2, limits),
          "")
          << what;
    }
  }
}

TEST(DamagedInput, CutAtEveryByte) {
  const Stream stream = make_stream();
  for (size_t cut = 0; cut <= stream.bytes.size(); ++cut) {
    const std::string input = stream.bytes.substr(0, cut);
    Expectation expected{};
    if (cut >= stream.terminator_end) {
      expected.output = output_of(stream, stream.outputs.size()) + "0 0\n";
      expected.ending = Ending::success;
    } else {
      const size_t complete = cases_complete(stream, cut);
      expected.output = output_of(stream, complete);
      expected.case_number = complete + 1;
      const char last = cut == 0 ? ' ' : input[cut - 1];
      if (last == '+' || last == '-') {
        // A sign that lost its digits is a token that is not an integer.
        expected.ending = Ending::not_integer;
        expected.token = std::string(1, last);
        expected.position = position_of(input, cut - 1);
      } else {
        expected.ending = Ending::input_ended;
        expected.position = position_of(input, cut);
      }
    }
    check_damaged(input, expected, "cut at " + std::to_string(cut));
  }
}

TEST(DamagedInput, SpoiltByteAtEveryPosition) {
  const Stream stream = make_stream();
  for (size_t at = 0; at < stream.bytes.size(); ++at) {
    std::string input = stream.bytes;
    input[at] = 'x';
    Expectation expected{};
    if (at >= stream.terminator_end) {
      // Nothing after the closing pair is read.
      expected.output = output_of(stream, stream.outputs.size()) + "0 0\n";
      expected.ending = Ending::success;
    } else {
      // Whatever the byte was, an 'x' there starts a token of its own or
      // ends the integer before it, so the fault is right there; only a
      // sign just before it belongs to the same token.
      const size_t complete = cases_complete(stream, at);
      expected.output = output_of(stream, complete);
      expected.ending = Ending::not_integer;
      expected.case_number = complete + 1;
      const bool after_sign =
          at > 0 && (input[at - 1] == '+' || input[at - 1] == '-');
      const size_t start = after_sign ? at - 1 : at;
      expected.position = position_of(input, start);
      size_t end = start;
      while (end < input.size() && !is_white_space(input[end]) &&
             end - start < TOKEN_TEXT_MAX) {
        ++end;
      }
      expected.token = input.substr(start, end - start);
    }
    check_damaged(input, expected, "'x' at " + std::to_string(at));
  }
}

}  // namespace
