// How many workers a run starts, from the processors it may use.

#include "pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "case_loop.hpp"
#include "pipeline_batches.hpp"
#include "writer.hpp"

#ifndef _WIN32
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// An output pipe's reader is given a processor from four on.
TEST(Workers, NoneOnOneProcessorAndAtMostMaxWorkers) {
  const struct {
    unsigned cpus;
    unsigned workers;
    unsigned workers_into_pipe;
  } table[] = {{0, 0, 0}, {1, 0, 0}, {2, 2, 2}, {3, 2, 2},
               {4, 3, 2}, {5, 4, 3}, {6, 4, 4}, {64, 4, 4}};
  static_assert(MAX_WORKERS == 4, "the table's cap");
  for (const auto& row : table) {
    EXPECT_EQ(workers_for(row.cpus, false), row.workers) << row.cpus << " CPUs";
    EXPECT_EQ(workers_for(row.cpus, true), row.workers_into_pipe)
        << row.cpus << " CPUs, into a pipe";
  }
}

// Small cases are read whole by the reading thread only where it shares a
// processor with the workers.
TEST(Workers, ReadingThreadReadsSmallCasesOnlyWhereThreadsOutnumberCpus) {
  const struct {
    unsigned cpus;
    uint64_t parsed_case_values;
  } table[] = {{2, 32}, {3, 0}, {4, 0}, {8, 0}};
  for (const auto& row : table) {
    EXPECT_EQ(parsed_case_values_for(workers_for(row.cpus, false), row.cpus),
              row.parsed_case_values)
        << row.cpus << " CPUs";
  }
  EXPECT_EQ(parsed_case_values_for(4, 4), 32u);
}

// The workers read small cases' tokens where the reading thread has a
// processor of its own, and there are at least two workers to share them.
TEST(Workers, WorkersReadSmallCasesWhereTheReadingThreadHasACpu) {
  const struct {
    unsigned cpus;
    bool into_pipe;
    uint64_t segment_case_values;
  } table[] = {{2, false, 0}, {3, false, 16}, {4, false, 16},
               {4, true, 16}, {5, true, 16},  {8, false, 16}};
  for (const auto& row : table) {
    EXPECT_EQ(
        segment_case_values_for(workers_for(row.cpus, row.into_pipe), row.cpus),
        row.segment_case_values)
        << row.cpus << " CPUs" << (row.into_pipe ? ", into a pipe" : "");
  }
  EXPECT_EQ(segment_case_values_for(1, 4), 0u);
}

// A batch read whole holds its cases' pairs among their values, so its own
// storage can run out before its count of values reaches the limit; an
// empty batch takes any case.
TEST(BatchFits, WithinTheLimitsAndTheBatchsOwnStorage) {
  static Batch batch;
  batch_reset(batch);
  BatchLimits one = FULL_BATCHES;
  one.values = 1;
  one.cases = 1;
  EXPECT_TRUE(batch_fits(batch, MAX_CASE_VALUES, one));
  batch.cases = 5;
  batch.values_used = 100;
  batch.parsed_used = BATCH_VALUES - 10;
  EXPECT_TRUE(batch_fits(batch, 10, FULL_BATCHES));
  EXPECT_FALSE(batch_fits(batch, 11, FULL_BATCHES));
  // Found cases: their values lie in an input block.
  batch.parsed_used = 0;
  EXPECT_TRUE(batch_fits(batch, FULL_BATCHES.values - 100, FULL_BATCHES));
  EXPECT_FALSE(batch_fits(batch, FULL_BATCHES.values - 99, FULL_BATCHES));
  BatchLimits five_cases = FULL_BATCHES;
  five_cases.cases = 5;
  EXPECT_FALSE(batch_fits(batch, 1, five_cases));
}

#ifndef _WIN32
// `taskset -c 0 remsort` is how a user asks for one thread: the process's
// affinity is what counts, not the processors the machine has.
TEST(UsableCpus, FollowTheAffinity) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(2);
    _exit(usable_cpus() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(usable_cpus(), static_cast<unsigned>(CPU_COUNT(&set)));
}
#endif

}  // namespace

namespace {

// Bytes from a string, a block at a time, then an error once `fail_at`
// bytes are out (or the end), counting the reads made from then on.
struct FailingSource {
  std::string bytes;
  size_t fail_at;
  size_t at;
  int reads_after;
};

long failing_read(void* context, char* buffer, size_t capacity) {
  auto& source = *static_cast<FailingSource*>(context);
  if (source.at >= source.fail_at) {
    ++source.reads_after;
    if (source.fail_at == source.bytes.size()) return 0;
    errno = EIO;
    return -1;
  }
  const size_t size =
      std::min({capacity, size_t{4093}, source.fail_at - source.at});
  std::memcpy(buffer, source.bytes.data() + source.at, size);
  source.at += size;
  return static_cast<long>(size);
}

// Takes bytes until `fail_at` have gone, then fails with `error`.
struct FailingSink {
  std::string bytes;
  size_t fail_at;
  int error;
};

long failing_write(void* context, const char* bytes, size_t size) {
  auto& sink = *static_cast<FailingSink*>(context);
  if (sink.bytes.size() >= sink.fail_at) {
    errno = sink.error;
    return -1;
  }
  const size_t taken = std::min(size, sink.fail_at - sink.bytes.size());
  sink.bytes.append(bytes, taken);
  return static_cast<long>(taken);
}

// Cases of many sizes, larger in all than several batches.
std::string many_cases() {
  std::string stream;
  uint32_t state = 12345;
  for (int c = 0; c < 400; ++c) {
    state = state * 1103515245u + 12345u;
    const int count = static_cast<int>(state >> 20) % 700;
    stream += std::to_string(count) + " " + std::to_string(c % 97 + 1) + "\n";
    for (int i = 0; i < count; ++i) {
      state = state * 1103515245u + 12345u;
      stream += std::to_string(static_cast<int32_t>(state)) +
                (i % 9 == 8 ? "\n" : " ");
    }
  }
  return stream + "\n0 0\n";
}

InputBuffer input;
Writer writer;

struct RunResult {
  CaseOutcome outcome;
  std::string output;
};

RunResult single_run(const std::string& stream, size_t read_fail_at,
                     size_t write_fail_at, int write_error) {
  FailingSource source{stream, read_fail_at, 0, 0};
  FailingSink sink{{}, write_fail_at, write_error};
  buffer_init(input, ByteSource{failing_read, &source});
  writer_init(writer, ByteSink{failing_write, &sink}, false);
  const CaseOutcome outcome = run_cases(input, writer);
  return RunResult{outcome, sink.bytes};
}

// How the pipeline starts: the case loop alone runs the cases that start
// in the input's first `case_loop_bytes` bytes, and then the reading thread
// reads the rest whole, or the workers read them by segments, or neither;
// the batches are written by a thread of their own, or by the workers.
struct PipelineStart {
  uint64_t case_loop_bytes;
  bool read_whole;
  bool by_segments;
  bool writer_thread;
};

std::string described(const PipelineStart& start) {
  return std::to_string(start.case_loop_bytes) + " bytes by the case loop" +
         (start.read_whole ? ", the rest read whole" : "") +
         (start.by_segments ? ", the rest by segments" : "") +
         (start.writer_thread ? ", a writing thread" : "");
}

// The pipeline with small batches, started as `start` says.
RunResult pipeline_run(const std::string& stream, size_t read_fail_at,
                       size_t write_fail_at, int write_error, unsigned workers,
                       const PipelineStart& start) {
  FailingSource source{stream, read_fail_at, 0, 0};
  FailingSink sink{{}, write_fail_at, write_error};
  buffer_init(input, ByteSource{failing_read, &source});
  constexpr uint64_t ALL_CASES = MAX_CASE_VALUES + 1;
  const BatchLimits small{2000,
                          7,
                          20000,
                          start.case_loop_bytes,
                          start.read_whole ? ALL_CASES : 0,
                          start.by_segments ? ALL_CASES : 0,
                          start.by_segments,
                          start.writer_thread};
  const CaseOutcome outcome =
      run_pipeline(input, ByteSink{failing_write, &sink}, workers, small);
  return RunResult{outcome, sink.bytes};
}

// A read error in the middle of a batch, a write error, and a reader of the
// output that has gone away end the pipeline as they end the case loop:
// the same output, the same fault, and no thread left waiting. The same
// holds where the case loop runs the first quarter of the input alone, and
// the early faults fall in its part, and where the reading thread then
// reads every case whole.
TEST(PipelineFaults, EndAsTheCaseLoopEnds) {
  const std::string stream = many_cases();
  const size_t all = stream.size();
  const size_t output_size = single_run(stream, all, SIZE_MAX, 0).output.size();
  ASSERT_GT(output_size, size_t{100000});
  struct Fault {
    const char* name;
    size_t read_fail_at;
    size_t write_fail_at;
    int write_error;
  };
  const Fault faults[] = {
      {"none", all, SIZE_MAX, 0},
      {"read error early", all / 7, SIZE_MAX, 0},
      {"read error late", all - 100, SIZE_MAX, 0},
      {"input ends in a case", all / 2 + 3, SIZE_MAX, 0},
      {"write error", all, output_size / 3, ENOSPC},
      {"write error at once", all, 0, ENOSPC},
      {"reader gone", all, output_size / 2, EPIPE},
  };
  for (const Fault& fault : faults) {
    const RunResult expected = single_run(
        stream, fault.read_fail_at, fault.write_fail_at, fault.write_error);
    const PipelineStart starts[] = {
        {0, false, false, false},      {all / 4, false, false, false},
        {all / 4, true, false, false}, {0, false, true, false},
        {all / 4, false, true, false}, {0, false, false, true},
        {all / 4, true, false, true},  {0, false, true, true}};
    for (const unsigned workers : {1u, 2u, 4u}) {
      for (const PipelineStart& start : starts) {
        const RunResult got =
            pipeline_run(stream, fault.read_fail_at, fault.write_fail_at,
                         fault.write_error, workers, start);
        const std::string where = std::string(fault.name) + ", " +
                                  std::to_string(workers) + " workers, " +
                                  described(start);
        EXPECT_EQ(got.outcome.fault, expected.outcome.fault) << where;
        EXPECT_EQ(got.outcome.error_number, expected.outcome.error_number)
            << where;
        EXPECT_EQ(got.outcome.position.line, expected.outcome.position.line)
            << where;
        EXPECT_EQ(got.outcome.position.column, expected.outcome.position.column)
            << where;
        EXPECT_EQ(got.outcome.values_read, expected.outcome.values_read)
            << where;
        EXPECT_TRUE(got.output == expected.output) << where;
      }
    }
  }
}

// Each case is read as soon as its bytes are in, as the case loop reads
// it, whatever the size of the pipeline's blocks: the terminating pair
// ends the run without another read, which on a pipe whose writer waits
// once the pair is out would never return.
TEST(PipelineReads, NothingPastTheTerminatingPair) {
  const std::string stream = many_cases();
  const std::string expected =
      single_run(stream, stream.size(), SIZE_MAX, 0).output;
  const BatchLimits full_from_start{FULL_BATCHES.values,
                                    FULL_BATCHES.cases,
                                    FULL_BATCHES.input_bytes,
                                    0,
                                    0,
                                    0,
                                    false,
                                    false};
  BatchLimits read_whole = FULL_BATCHES;
  read_whole.parsed_case_values = MAX_CASE_VALUES + 1;
  // The workers read by segments only a source that may be read ahead.
  BatchLimits segments_asked = full_from_start;
  segments_asked.segment_case_values = MAX_CASE_VALUES + 1;
  for (const BatchLimits limits :
       {BatchLimits{2000, 7, 20000, 0, 0, 0, false, false},
        BatchLimits{2000, 7, 20000, 30000, 0, 0, false, true}, full_from_start,
        FULL_BATCHES, read_whole, segments_asked}) {
    for (const unsigned workers : {1u, 4u}) {
      FailingSource source{stream, stream.size(), 0, 0};
      FailingSink sink{{}, SIZE_MAX, 0};
      buffer_init(input, ByteSource{failing_read, &source});
      const CaseOutcome outcome =
          run_pipeline(input, ByteSink{failing_write, &sink}, workers, limits);
      const std::string where =
          std::to_string(limits.input_bytes) + " bytes a block, " +
          std::to_string(limits.case_loop_bytes) + " by the case loop, " +
          (limits.parsed_case_values != 0 ? "the rest read whole, " : "") +
          std::to_string(workers) + " workers";
      EXPECT_EQ(outcome.fault, Fault::none) << where;
      EXPECT_EQ(source.reads_after, 0) << where;
      EXPECT_TRUE(sink.bytes == expected) << where;
    }
  }
}

}  // namespace
