#include "writer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>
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

TEST(FormatInt, BoundariesAndDigitCounts) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "0"},
      {7, "7"},
      {-7, "-7"},
      {10, "10"},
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
    char out[12];
    const char* end = format_int(out, value);
    EXPECT_EQ(std::string(out, static_cast<size_t>(end - out)), text);
  }
}

TEST(Writer, WritesHeaderValuesAndEndThroughShortWrites) {
  StringSink sink{{}, 5, 0};
  writer_init(writer, ByteSink{sink_write, &sink}, false);
  const int32_t values[] = {-4, 4, INT_MIN};
  write_case(writer, 3, 7, values);
  write_case(writer, 0, -9, nullptr);
  write_end(writer);
  ASSERT_TRUE(flush(writer));
  EXPECT_EQ(sink.bytes, "3 7\n-4\n4\n-2147483648\n0 -9\n0 0\n");
}

TEST(Writer, LargeCaseCrossesBlocksIntact) {
  StringSink sink{{}, SIZE_MAX, 0};
  writer_init(writer, ByteSink{sink_write, &sink}, false);
  std::vector<int32_t> values(10001, INT_MIN);
  write_case(writer, 10001, 1, values.data());
  ASSERT_TRUE(flush(writer));
  EXPECT_EQ(sink.bytes.size(), 8 + 10001 * 12);
  EXPECT_EQ(sink.bytes.substr(0, 20), "10001 1\n-2147483648\n");
}

TEST(Writer, EachCaseGoesOutAtOnceWhenAsked) {
  StringSink sink{{}, SIZE_MAX, 0};
  writer_init(writer, ByteSink{sink_write, &sink}, true);
  const int32_t values[] = {5};
  write_case(writer, 1, 2, values);
  EXPECT_EQ(sink.bytes, "1 2\n5\n");
}

TEST(Writer, FailedWriteIsKeptAndReported) {
  StringSink sink{{}, SIZE_MAX, ENOSPC};
  writer_init(writer, ByteSink{sink_write, &sink}, true);
  const int32_t values[] = {5};
  write_case(writer, 1, 2, values);
  EXPECT_EQ(writer.error_number, ENOSPC);
  sink.fail_errno = 0;
  write_end(writer);
  EXPECT_FALSE(flush(writer));
  EXPECT_EQ(sink.bytes, "");
}

}  // namespace
