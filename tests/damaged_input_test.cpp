// No data lost: a valid stream of several cases over several lines, cut at
// every byte and, apart from that, spoilt at every byte. Each time the output
// must hold exactly the cases completed before the damage, and the fault must
// point at it. The expectations here are worked out from the shape of the
// stream itself; the reference of the stream check must agree with them and
// with the real run on every other detail (the fault's class and count).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

// A few of the same faults through the binary, to see the whole diagnostic
// and the exit status as a user does.
struct BinaryCase {
  const char* name;
  std::string input;
  const char* output;
  int status;
  const char* diagnostic;
};

struct BinaryRun {
  std::string output;
  std::string diagnostic;
  int status;
};

std::string file_contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

BinaryRun run_binary(const std::string& input) {
  const std::string base = ::testing::TempDir() + "remsort_damaged_" +
                           std::to_string(static_cast<long>(getpid()));
  const std::string in = base + ".in";
  const std::string out = base + ".out";
  const std::string err = base + ".err";
  std::ofstream(in, std::ios::binary) << input;
  const std::string command =
      "'" REMSORT_PATH "' <'" + in + "' >'" + out + "' 2>'" + err + "'";
  const int raw = std::system(command.c_str());
  BinaryRun run{file_contents(out), file_contents(err),
                WIFEXITED(raw) ? WEXITSTATUS(raw) : -1};
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(err.c_str());
  return run;
}

TEST(DamagedInput, ThroughTheBinary) {
  const Stream stream = make_stream();
  const std::string& s = stream.bytes;
  std::string minus_spoilt = s;
  minus_spoilt[s.find("-12")] = 'x';
  std::string form_feed_spoilt = s;
  form_feed_spoilt[s.find('\f')] = 'x';
  const BinaryCase cases[] = {
      {"whole stream", s, "3 10\n-12\n21\n7\n0 5\n2 -3\n-4\n8\n1 0\n9\n0 0\n",
       0, ""},
      {"cut among the values", s.substr(0, s.find("8-4") + 1),
       "3 10\n-12\n21\n7\n0 5\n", 1,
       "remsort: stdin:3:12: case 3: input ended after 1 of 2 values\n"},
      {"cut inside the closing pair", s.substr(0, s.size() - 2),
       "3 10\n-12\n21\n7\n0 5\n2 -3\n-4\n8\n1 0\n9\n", 1,
       "remsort: stdin:5:3: input ended before the terminating pair "
       "\"0 0\"\n"},
      {"cut after a sign", s.substr(0, s.find('+') + 1), "3 10\n-12\n21\n7\n",
       1, "remsort: stdin:3:3: case 2: expected an integer, found \"+\"\n"},
      {"sign spoilt", minus_spoilt, "", 1,
       "remsort: stdin:2:4: case 1: expected an integer, found \"x12\"\n"},
      {"white space spoilt", form_feed_spoilt,
       "3 10\n-12\n21\n7\n0 5\n2 -3\n-4\n8\n", 1,
       "remsort: stdin:4:4: case 4: expected an integer, found \"x\"\n"},
  };
  for (const BinaryCase& c : cases) {
    const BinaryRun run = run_binary(c.input);
    EXPECT_EQ(run.output, c.output) << c.name;
    EXPECT_EQ(run.diagnostic, c.diagnostic) << c.name;
    EXPECT_EQ(run.status, c.status) << c.name;
  }
}

}  // namespace
