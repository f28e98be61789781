// The stream check in the ordinary suite. The fuzz corpus is replayed as a
// regression test: each file goes through the check as the fuzz target reads
// it, and then its stream (the bytes after the first) in a range of block
// sizes, so that a file keeps its value whatever block size its first byte
// chooses. Then a few streams larger than any block, which the fuzzer's
// small inputs never reach. Last, the values at which a text's making can go
// wrong, in each place a text is made.

#include "stream_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "token_window.hpp"

namespace {

std::vector<std::filesystem::path> corpus_files() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(REMSORT_CORPUS_DIR)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// Around 64 as well as tiny, since the reader treats short and long cut
// tokens apart.
const size_t BLOCKS[] = {1, 2, 3, 7, 63, 64, 65, WHOLE_BLOCKS};

TEST(FuzzCorpus, EveryFileAgreesWithTheReference) {
  const std::vector<std::filesystem::path> files = corpus_files();
  // An empty or misplaced corpus must not pass as a clean one.
  ASSERT_GE(files.size(), 12u) << REMSORT_CORPUS_DIR;
  std::set<Fault> outcomes;
  for (const std::filesystem::path& file : files) {
    const std::string input = contents(file);
    EXPECT_EQ(check_fuzz_input(reinterpret_cast<const uint8_t*>(input.data()),
                               input.size()),
              "")
        << file;
    if (input.empty()) continue;
    const std::string stream = input.substr(1);
    for (const size_t block : BLOCKS) {
      for (const bool flush_each_case : {false, true}) {
        EXPECT_EQ(
            compare_runs(stream.data(), stream.size(), block, flush_each_case),
            "")
            << file;
      }
    }
    outcomes.insert(reference_run(stream.data(), stream.size()).fault);
  }
  // The corpus is there to start the fuzzer at every way a run can end.
  for (const Fault fault : {Fault::none, Fault::not_integer,
                            Fault::ended_in_values, Fault::ended_before_pair,
                            Fault::count_out_of_range, Fault::zero_modulus}) {
    EXPECT_EQ(outcomes.count(fault), 1u)
        << "no corpus file ends in fault " << static_cast<int>(fault);
  }
}

// Several hundred kilobytes of cases: values of every width with signs,
// leading zeros and all six white-space bytes, counts up to the largest, and
// one digit run longer than a read block. So the reader refills a full
// buffer with tokens cut at its end, and the writer's block fills up again
// and again at different places in a line.
std::string large_stream() {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<int> shift(0, 31);
  std::uniform_int_distribution<int> small(0, 3);
  std::uniform_int_distribution<int32_t> count_of(0, 1500);
  const char white_space[] = " \t\n\v\f\r";
  std::string stream;
  for (int c = 0; c < 32; ++c) {
    const int32_t count = c % 16 == 3 ? 10001 : count_of(random);
    int32_t modulus = any(random) >> shift(random);
    if (modulus == 0) modulus = 1;
    stream += std::to_string(count) + ' ' + std::to_string(modulus) + '\n';
    for (int32_t i = 0; i < count; ++i) {
      const int32_t value = any(random) >> shift(random);
      std::string text = std::to_string(value);
      if (value >= 0 && small(random) == 0) text.insert(0, "+");
      const bool signed_text = text[0] == '+' || text[0] == '-';
      text.insert(signed_text ? 1 : 0, static_cast<size_t>(small(random)), '0');
      if (c == 3 && i == 5000) {
        text.insert(signed_text ? 1 : 0, 70000, '0');
      }
      // A sign may follow the last value directly.
      if (!(signed_text && small(random) == 0)) {
        stream += white_space[small(random) + small(random) % 3];
      }
      stream += text;
    }
    stream += '\n';
  }
  return stream + "0 0\n";
}

// Two whole cases of the longest values there are, in the longest header.
std::string longest_values_stream() {
  std::string stream;
  for (const char* modulus : {"-2147483648", "-1999999999"}) {
    stream += "10001 " + std::string(modulus) + "\n";
    for (int i = 0; i < 10001; ++i) {
      stream += i % 3 == 0 ? "-1999999999 " : "-2147483648 ";
    }
    stream += '\n';
  }
  return stream + "0 0\n";
}

// Empty cases alone, their headers of every width from 4 to 14 bytes, for
// several write blocks of output.
std::string empty_cases_stream() {
  const char* const moduli[] = {
      "7",       "-1",       "-35",       "4096",       "99999",      "-12345",
      "1234567", "-7654321", "123456789", "2147483647", "-2147483648"};
  std::string stream;
  for (size_t i = 0; stream.size() < 5 * WRITE_BLOCK; ++i) {
    stream += "0 " + std::string(moduli[i % std::size(moduli)]) + '\n';
  }
  return stream + "0 0\n";
}

struct LargeStream {
  const char* name;
  std::string bytes;
  std::vector<size_t> inner_cuts;  // besides the first read block's edges
};

TEST(StreamCheck, StreamsLargerThanEveryBlock) {
  LargeStream streams[] = {
      {"random cases", large_stream(), {2 * READ_BLOCK}},
      {"longest values", longest_values_stream(), {}},
      {"empty cases", empty_cases_stream(), {3 * READ_BLOCK}},
  };
  // And inside the random cases' long digit run.
  const size_t long_run = streams[0].bytes.find(std::string(70000, '0'));
  ASSERT_NE(long_run, std::string::npos);
  streams[0].inner_cuts.push_back(long_run + READ_BLOCK);
  ASSERT_GT(streams[0].bytes.size(), 3 * READ_BLOCK);

  for (const LargeStream& stream : streams) {
    SCOPED_TRACE(stream.name);
    const std::string& bytes = stream.bytes;
    ASSERT_GT(bytes.size(), READ_BLOCK + 1);
    for (const size_t block : {size_t{1}, size_t{4093}, WHOLE_BLOCKS}) {
      EXPECT_EQ(compare_runs(bytes.data(), bytes.size(), block, false), "");
    }
    // Cut at the edges of the first read block, inside, and just before the
    // end.
    std::vector<size_t> cuts = {READ_BLOCK - 1, READ_BLOCK, READ_BLOCK + 1,
                                bytes.size() - 1};
    cuts.insert(cuts.end(), stream.inner_cuts.begin(), stream.inner_cuts.end());
    for (const size_t cut : cuts) {
      ASSERT_LT(cut, bytes.size());
      for (const size_t block : {size_t{4093}, WHOLE_BLOCKS}) {
        EXPECT_EQ(compare_runs(bytes.data(), cut, block, true), "")
            << "cut at " << cut;
      }
    }
  }
}

// The reader takes several values at a time from a window of input, and
// leaves whatever the window cannot vouch for to be read one token at a
// time. So each kind of token is put after four plain values at every
// offset of the window that starts with them and of the next one, at each
// count of values a case may hold, so that cases also end at each place in
// a window; from the start of the input and a few bytes on, in one block
// and cut into blocks of an odd size, and through the pipeline, which finds
// where cases end by counting the same tokens.
TEST(StreamCheck, EveryKindOfTokenAtEveryPlaceInAWindow) {
  const std::string kinds[] = {
      // Plain values of every width and the extremes.
      "1", "-42", "913 -5831 27182", "-314159 1414213", "-27182818",
      "577215664", "-1618033988", "2147483647", "-2147483648",
      // Spellings that are not the value's text.
      "+5", "007", "-0", "-008", "+0", "00", "-09",
      // Values that wrap, and runs of 16 and 17 digits.
      "2147483648", "-2147483649", "4294967295", "4294967296", "1000000000000",
      "1000000000000001", "10000000000000001", "-0000000000000000000000042",
      // Signs without blanks, and every white-space byte.
      "1-2", "3-4+5", "\t6\n-7\v8\f9\r10", "\r\n",
      // Bytes that are neither digits nor white space, next to what a window
      // does take.
      "5x", "x", "1x", "-", "+", "--5", ":4", "\x0E", "\xB5",
      std::string("1\0"
                  "2",
                  3)};
  const size_t widest = 2 * WINDOW_BYTES + 8;
  for (const std::string& kind : kinds) {
    for (int count = 1; count <= 9; count += 2) {
      for (size_t gap = 1; gap < widest; ++gap) {
        const std::string tail = " 7 1 2 3 4" + std::string(gap, ' ') + kind +
                                 " 5 6 7 8 9 10 11 12 0 0 0 0";
        const std::string stream =
            std::string(gap % 3 * 3, ' ') + std::to_string(count) + tail;
        for (const size_t block : {WHOLE_BLOCKS, size_t{61}}) {
          const std::string difference =
              compare_runs(stream.data(), stream.size(), block, false);
          ASSERT_EQ(difference, "")
              << "stream \"" << stream << "\", block " << block;
        }
        // The pipeline counts the same tokens to find where cases end; its
        // workers read them in segments of 8 bytes, which the token meets
        // at every place within the first gaps.
        ASSERT_EQ(compare_pipeline_runs(stream.data(), stream.size(),
                                        WHOLE_BLOCKS, 2, FULL_BATCHES),
                  "")
            << "stream \"" << stream << "\"";
        if (gap <= 16 && count <= 3) {
          ASSERT_EQ(compare_pipeline_runs(stream.data(), stream.size(),
                                          WHOLE_BLOCKS, 2, SMALL_SEGMENTS),
                    "")
              << "stream \"" << stream << "\", by segments";
        }
      }
    }
  }
}

// A stream whose first case writes exactly `length` bytes, followed by a
// case with the widest header there is and by the closing pair.
std::string stream_with_first_case_of(size_t length) {
  // "NNNN 7\n": every length tried here needs a four-digit count.
  const size_t header = 7;
  const size_t full_lines = (length - header - 2) / 11;        // "1000000000\n"
  const size_t last_line = length - header - 11 * full_lines;  // 2 to 12
  std::string stream = std::to_string(full_lines + 1) + " 7\n";
  for (size_t i = 0; i < full_lines; ++i) stream += "1000000000 ";
  stream +=
      last_line == 12 ? "-1000000000" : "1" + std::string(last_line - 2, '0');
  stream += "\n10001 -2147483648\n";
  for (int i = 0; i < 10001; ++i) stream += "0 ";
  return stream + "\n0 0\n";
}

// The writer's block fills up with a case's lines and is sent on when a line
// crosses its end; the next header is written without a check of its own.
// So each place at which a case can end around the block's end is tried,
// which the fuzzer's small inputs never reach and which the sanitizers watch.
TEST(StreamCheck, CaseEndsAtEveryPlaceAroundTheWriteBlock) {
  constexpr size_t LONGEST_LINE = sizeof "-2147483648 -2147483648\n" - 1;
  for (size_t length = WRITE_BLOCK - 2 * LONGEST_LINE;
       length <= WRITE_BLOCK + 2 * LONGEST_LINE; ++length) {
    const std::string stream = stream_with_first_case_of(length);
    const StreamResult expected = reference_run(stream.data(), stream.size());
    ASSERT_EQ(expected.output.find("10001 -2147483648\n"), length);
    EXPECT_EQ(first_difference(expected, real_run(stream.data(), stream.size(),
                                                  WHOLE_BLOCKS, false)),
              "")
        << "first case of " << length << " bytes";
  }
}

// A value's text is copied from its token, cut from it (past a plus sign or
// leading zeros, and "-0") or formatted (a value that wraps, a pair read a
// token at a time, a digit run too long to be valued exactly), and the
// digits a text has are decided by a table of powers of ten. So each value
// below is spelled each way and put in each place its text can be made at,
// at block sizes that cut it apart from one to a few bytes at a time and
// that leave it whole.
const size_t TEXT_BLOCKS[] = {1, 7, 64, WHOLE_BLOCKS};

std::string blanks(size_t count) { return std::string(count, ' '); }

// Cases that hold `token` as the first and the fifth of a window's plain
// tokens, after four of them at offsets that put it across the window's
// end, between blanks too wide for five tokens to a window (first read
// alone, then by a window that takes what it holds), and as a modulus.
std::string cases_holding(const std::string& token) {
  std::string stream = "5 3\n" + token + " 1 1 1 1\n";
  stream += "9 3\n1 1 1 1 " + token + " 1 1 1 1\n";
  const size_t offsets[] = {1, 13, 40, 49, 56};
  for (const size_t offset : offsets) {
    stream += "5 3\n" + blanks(offset) + "1 1 1 1 " + token + "\n";
  }
  const std::string gap = blanks(20);
  stream += "5 3\n" + token + gap + "1" + gap + token + gap + "1" + gap + "1\n";
  stream += "1 " + token + "\n7\n";
  return stream + "0 0\n";
}

// 2^32 and a multiple of it with eighteen digits: a magnitude this much
// larger wraps to the same value.
constexpr uint64_t WRAP = uint64_t{1} << 32;
constexpr uint64_t LONG_WRAP = WRAP * 100000000;

// Every way a token may spell the value of `magnitude` with its sign.
std::vector<std::string> spellings(uint64_t magnitude, bool negative) {
  const std::string sign = negative ? "-" : "";
  std::vector<std::string> tokens = {
      sign + std::to_string(magnitude),
      (negative ? "-00" : "+00") + std::to_string(magnitude),
      sign + "0" + std::to_string(magnitude),
      sign + std::to_string(magnitude + WRAP),
      sign + std::to_string(magnitude + LONG_WRAP),
      sign + std::string(20, '0') + std::to_string(magnitude),
  };
  if (!negative) tokens.push_back("+" + std::to_string(magnitude));
  return tokens;
}

// Each power of ten up to 10^9 and the number below it, both signs.
std::vector<std::pair<uint64_t, bool>> power_of_ten_values() {
  std::vector<std::pair<uint64_t, bool>> values;
  for (uint64_t power = 1; power <= 1000000000; power *= 10) {
    for (const bool negative : {false, true}) {
      values.emplace_back(power, negative);
      values.emplace_back(power - 1, negative);
    }
  }
  return values;
}

TEST(StreamCheck, PowersOfTenAndTheNumbersBelowThemInEveryPlace) {
  std::vector<std::string> tokens;
  for (const auto& [magnitude, negative] : power_of_ten_values()) {
    const std::vector<std::string> spelled = spellings(magnitude, negative);
    tokens.insert(tokens.end(), spelled.begin(), spelled.end());
  }
  // And the ends of the int32 range, and just past them.
  for (const char* edge :
       {"2147483647", "+02147483647", "-2147483648", "-02147483648",
        "2147483648", "+2147483648", "-2147483649", "-002147483649"}) {
    tokens.emplace_back(edge);
  }
  for (const std::string& token : tokens) {
    SCOPED_TRACE(token);
    const std::string stream = cases_holding(token);
    for (const size_t block : TEXT_BLOCKS) {
      EXPECT_EQ(compare_runs(stream.data(), stream.size(), block, false), "");
    }
  }
}

// A case's count has its text made as a modulus does, but only counts up to
// the largest may start a case: each power of ten up to 10^4, the number
// below it and the largest count, spelled every way that comes to it, a
// negative number that wraps to it among them.
TEST(StreamCheck, CountsAtPowersOfTenInEveryPlace) {
  std::vector<std::string> tokens;
  const uint64_t counts[] = {0,   1,    9,    10,    99,   100,
                             999, 1000, 9999, 10000, 10001};
  for (const uint64_t count : counts) {
    std::vector<std::string> spelled = spellings(count, false);
    if (count == 0) {
      const std::vector<std::string> minus_zero = spellings(0, true);
      spelled.insert(spelled.end(), minus_zero.begin(), minus_zero.end());
    } else {
      spelled.push_back("-" + std::to_string(WRAP - count));
    }
    for (const std::string& token : spelled) {
      std::string values;
      for (uint64_t i = 0; i < count; ++i) values += "0 ";
      tokens.push_back(token + " 7\n" + values + "\n");
    }
  }
  for (const std::string& token_and_values : tokens) {
    SCOPED_TRACE(token_and_values.substr(0, token_and_values.find('\n')));
    // After a case, so that the count is not the stream's first token.
    const std::string stream = "1 5 3\n" + token_and_values + "0 0\n";
    for (const size_t block : TEXT_BLOCKS) {
      EXPECT_EQ(compare_runs(stream.data(), stream.size(), block, false), "");
    }
  }
}

// A digit run of more than sixteen digits is valued sixteen digits at a
// time and keeps its low 32 bits, carried on by a table of powers of ten
// for the digits after the last sixteen. Every length from 17 to 40 puts
// each entry of the table to use, and a few far longer runs reach past the
// lengths at which a token cut by a block's end is moved whole.
TEST(StreamCheck, LongDigitRunsKeepTheirLow32Bits) {
  std::mt19937 random(20250101);
  std::uniform_int_distribution<int> digit(0, 9);
  std::vector<size_t> lengths;
  for (size_t length = 17; length <= 40; ++length) lengths.push_back(length);
  lengths.insert(lengths.end(), {63, 64, 65, 100, 1000});
  for (const size_t length : lengths) {
    std::string run(1, static_cast<char>('1' + digit(random) % 9));
    while (run.size() < length) run += static_cast<char>('0' + digit(random));
    // The run, and runs of that length whose leading zeros leave ten digits
    // or a single zero.
    const std::string zeros(length - 10, '0');
    const std::string tokens[] = {
        run,
        "+" + run,
        "-" + run,
        "000" + run,
        "-000" + run,
        zeros + "4294967295",
        "-" + zeros + "2147483648",
        "+" + zeros + "3000000000",
        "-" + std::string(length, '0'),
    };
    for (const std::string& token : tokens) {
      SCOPED_TRACE(token);
      const std::string stream = cases_holding(token);
      for (const size_t block : TEXT_BLOCKS) {
        EXPECT_EQ(compare_runs(stream.data(), stream.size(), block, false), "");
      }
    }
  }
}

}  // namespace

namespace {

// Runs the corpus and the large streams through the pipeline under each of
// `limits`, with one, two and four workers, and checks each run against
// the reference; the large streams also cut short inside a case, so that
// the fault falls in a batch that a worker may hold.
void check_pipeline_runs(const std::vector<BatchLimits>& limits,
                         const BatchLimits& cut_short) {
  std::vector<std::string> streams;
  for (const std::filesystem::path& file : corpus_files()) {
    const std::string input = contents(file);
    if (!input.empty()) streams.push_back(input.substr(1));
  }
  for (const std::string& stream : streams) {
    for (const BatchLimits limit : limits) {
      for (const unsigned workers : {1u, 2u, 4u}) {
        for (const size_t block : {size_t{7}, WHOLE_BLOCKS}) {
          ASSERT_EQ(compare_pipeline_runs(stream.data(), stream.size(), block,
                                          workers, limit),
                    "")
              << stream.substr(0, 80);
        }
      }
    }
  }
  const std::string large[] = {large_stream(), longest_values_stream(),
                               empty_cases_stream()};
  for (const std::string& stream : large) {
    for (const BatchLimits limit : limits) {
      // A segment of a few bytes is a hand-over between threads of its
      // own: the corpus has them, and the large streams larger ones.
      if (limit.read_ahead && limit.input_bytes < 4000) continue;
      for (const unsigned workers : {1u, 2u, 4u}) {
        ASSERT_EQ(compare_pipeline_runs(stream.data(), stream.size(), 4093,
                                        workers, limit),
                  "");
      }
    }
    for (const size_t cut : {stream.size() / 3, stream.size() / 2 + 1}) {
      EXPECT_EQ(
          compare_pipeline_runs(stream.data(), cut, WHOLE_BLOCKS, 2, cut_short),
          "")
          << "cut at " << cut;
    }
  }
}

}  // namespace

// The pipeline against the reference, in batches from a value or a case at
// a time to full ones, so that every case boundary meets a batch's edge;
// from the first case, and after the case loop alone has run those that
// start in the first few dozen or thousand bytes, the rest found or read
// whole.
TEST(PipelineCheck, AgreesWithTheReferenceAtEveryBatchEdge) {
  constexpr uint64_t READ_WHOLE = MAX_CASE_VALUES + 1;
  const std::vector<BatchLimits> limits = {
      {1, 1, 1, 0, 0, 0, false, false},
      {3, 2, 50, 37, READ_WHOLE, 0, false, false},
      {7, 1, 300, 0, 0, 0, false, false},
      {64, 3, 4000, 5000, 0, 0, false, false},
      {FULL_BATCHES.values, FULL_BATCHES.cases, FULL_BATCHES.input_bytes, 0, 0,
       0, false, false},
      FULL_BATCHES,
      // Read whole in full batches, where a run of tokens holds many cases
      // and whatever stops it falls among them.
      {FULL_BATCHES.values, FULL_BATCHES.cases, FULL_BATCHES.input_bytes, 0,
       READ_WHOLE, 0, false, false},
      // The batches written by a thread of their own, as into a pipe.
      {1, 1, 1, 0, 0, 0, false, true},
      {7, 1, 300, 0, READ_WHOLE, 0, false, true}};
  check_pipeline_runs(limits, limits[3]);
}

// The same with the workers reading the tokens, by segments of a byte, of
// 6, 37 and 500 bytes, and of full ones, so that every case boundary meets
// a segment's edge.
TEST(PipelineCheck, AgreesWithTheReferenceBySegments) {
  constexpr uint64_t SEGMENTS = MAX_CASE_VALUES + 1;
  const std::vector<BatchLimits> limits = {
      {1, 1, 8, 0, 0, SEGMENTS, true, false},
      {3, 2, 50, 0, 0, SEGMENTS, true, false},
      {7, 1, 300, 41, 0, SEGMENTS, true, false},
      {64, 3, 4000, 0, 0, SEGMENTS, true, false},
      {FULL_BATCHES.values, FULL_BATCHES.cases, FULL_BATCHES.input_bytes, 0, 0,
       SEGMENTS, true, false},
      {3, 2, 50, 0, 0, SEGMENTS, true, true}};
  check_pipeline_runs(limits, limits[3]);
}
