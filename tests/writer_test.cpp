#include "writer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace {

struct StringSink {
  std::string bytes;
  size_t most_per_call;  // a short write takes only this much
  int fail_errno;        // non-zero: every write fails with this
};

long sink_write(void* context, const char* bytes, size_t size) {
  auto& sink = *static_cast<StringSink*>(context);
  if (sink.fail_errno != 0) {
    errno = sink.fail_errno;
    return -1;
  }
  const size_t taken = size < sink.most_per_call ? size : sink.most_per_call;
  sink.bytes.append(bytes, taken);
  return static_cast<long>(taken);
}

Writer writer;

// Texts for `values`, which write_case is to write in the order of
// `places`.
struct CaseLines {
  std::vector<ValueText> texts;
  std::vector<uint16_t> places;
};

CaseLines case_lines(const std::vector<int32_t>& values,
                     std::vector<uint16_t> places) {
  CaseLines lines{std::vector<ValueText>(values.size()), std::move(places)};
  for (size_t i = 0; i < values.size(); ++i) {
    set_value_text(lines.texts[i], values[i]);
  }
  return lines;
}

// The texts of a header line.
struct Header {
  ValueText texts[2];
};

Header header(int32_t count, int32_t modulus) {
  Header made;
  set_value_text(made.texts[0], count);
  set_value_text(made.texts[1], modulus);
  return made;
}

TEST(Writer, WritesHeaderValuesAndEndThroughShortWrites) {
  StringSink sink{{}, 5, 0};
  writer_init(writer, ByteSink{sink_write, &sink}, false);
  const CaseLines lines = case_lines({4, INT_MIN, -4, 0}, {2, 0, 1, 3});
  write_case(writer, header(4, 7).texts, 4, lines.texts.data(),
             lines.places.data());
  write_case(writer, header(0, -9).texts, 0, nullptr, nullptr);
  write_end(writer);
  ASSERT_TRUE(flush(writer));
  EXPECT_EQ(sink.bytes, "4 7\n-4\n4\n-2147483648\n0\n0 -9\n0 0\n");
}

TEST(Writer, LargeCaseCrossesBlocksIntact) {
  StringSink sink{{}, SIZE_MAX, 0};
  writer_init(writer, ByteSink{sink_write, &sink}, false);
  // Lines of every length, each written 10001 - i places from its value.
  std::vector<int32_t> values;
  std::vector<uint16_t> places;
  std::string expected = "10001 1\n";
  for (int32_t i = 0; i < 10001; ++i) {
    const int32_t lengths[] = {INT_MIN, 7, -7, 123456, 1000000000, -42};
    values.push_back(lengths[i % 6] + (i % 6 == 0 ? 0 : i % 3));
    places.push_back(static_cast<uint16_t>(10000 - i));
  }
  for (const uint16_t place : places) {
    expected += std::to_string(values[place]) + "\n";
  }
  const CaseLines lines = case_lines(values, places);
  write_case(writer, header(10001, 1).texts, 10001, lines.texts.data(),
             lines.places.data());
  ASSERT_TRUE(flush(writer));
  EXPECT_EQ(sink.bytes, expected);
}

TEST(Writer, EachCaseGoesOutAtOnceWhenAsked) {
  StringSink sink{{}, SIZE_MAX, 0};
  writer_init(writer, ByteSink{sink_write, &sink}, true);
  const CaseLines lines = case_lines({5}, {0});
  write_case(writer, header(1, 2).texts, 1, lines.texts.data(),
             lines.places.data());
  EXPECT_EQ(sink.bytes, "1 2\n5\n");
}

// A write that fails, and one that takes nothing and gives no error, which
// must not be retried for ever or blamed on whatever errno held before.
TEST(Writer, FailedWriteIsKeptAndReported) {
  struct Failure {
    const char* what;
    StringSink sink;
    int error_number;
  };
  const Failure failures[] = {
      {"write fails", {{}, SIZE_MAX, ENOSPC}, ENOSPC},
      {"write takes nothing", {{}, 0, 0}, NOTHING_WRITTEN},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.what);
    StringSink sink = failure.sink;
    writer_init(writer, ByteSink{sink_write, &sink}, true);
    const CaseLines lines = case_lines({5}, {0});
    errno = EINTR;  // stale: a write that takes nothing leaves errno alone
    write_case(writer, header(1, 2).texts, 1, lines.texts.data(),
               lines.places.data());
    EXPECT_EQ(writer.error_number, failure.error_number);
    // The sink would take everything now, but the failure stays.
    sink.most_per_call = SIZE_MAX;
    sink.fail_errno = 0;
    write_end(writer);
    EXPECT_FALSE(flush(writer));
    EXPECT_EQ(writer.error_number, failure.error_number);
    EXPECT_EQ(sink.bytes, "");
  }
}

}  // namespace
