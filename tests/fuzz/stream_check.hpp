// The stream check: a whole input run through the real reader, ordering and
// writer in memory, beside a plain reference that reads one byte at a time,
// sorts with std::sort and formats with snprintf. The two must agree on every
// output byte and on how the run ended.
//
// The fuzz target and the ordinary test suite share this check, so an input
// that the fuzzer once found wrong stays tested as a corpus file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "case_loop.hpp"
#include "pipeline.hpp"

// How a run ended, with only the details its diagnostic shows; the other
// outcome fields stay zero, so two outcomes agree exactly when all of these
// fields do.
struct StreamResult {
  std::string output;
  Fault fault;
  uint64_t case_number;
  uint64_t line;
  uint64_t column;
  int32_t count;        // count_out_of_range, zero_modulus, ended_in_values
  int32_t values_read;  // ended_in_values
  std::string token;    // not_integer: at most TOKEN_TEXT_MAX bytes

  // The reference's word on how far a reader may go before the outcome is
  // known: the most bytes the source may have handed out when it is asked
  // for more. Past that, asking waits on input that cannot change the
  // outcome, which at a terminal means hanging. SIZE_MAX where only the end
  // of input decides.
  size_t ask_limit;
  // The real run's part: how many bytes the source had handed out when it
  // was last asked for more.
  size_t last_asked_at;

  // What a person at a terminal sees while remsort waits for input.
  struct Moment {
    size_t input;   // bytes handed out so far
    size_t output;  // bytes written so far
  };
  // The reference's part: for each complete case, the input that decides it
  // and the output up to its end. Each case must be out before the reader
  // waits for input past it.
  std::vector<Moment> cases_due;
  // The real run's part, in the writer's mode for a terminal: the moments at
  // which the source was asked for more.
  std::vector<Moment> asks;
};

// Block size 0 stands for "as much as the reader asks for".
constexpr size_t WHOLE_BLOCKS = 0;

// The input read straight from the rules in README.md.
StreamResult reference_run(const char* bytes, size_t size);

// The input through run_cases. The source hands out at most `block` bytes a
// call and the sink takes at most `block` bytes a call, with no limit for
// WHOLE_BLOCKS; `flush_each_case` is the writer's mode for a terminal.
StreamResult real_run(const char* bytes, size_t size, size_t block,
                      bool flush_each_case);

// The input through run_pipeline with `workers` workers and batches of at
// most `limits`; the source and sink as for real_run.
StreamResult pipeline_run(const char* bytes, size_t size, size_t block,
                          unsigned workers, BatchLimits limits);

// The first way in which `actual` departs from `expected`, in words, or ""
// when it does not.
std::string first_difference(const StreamResult& expected,
                             const StreamResult& actual);

// Both runs over the same bytes; their first difference, or "".
std::string compare_runs(const char* bytes, size_t size, size_t block,
                         bool flush_each_case);

// Limits under which the pipeline's workers read every case's tokens, from
// the first case, by segments of 8 bytes in blocks of 64.
constexpr BatchLimits SMALL_SEGMENTS{FULL_BATCHES.values,
                                     FULL_BATCHES.cases,
                                     64,
                                     0,
                                     0,
                                     uint64_t{MAX_CASE_VALUES} + 1,
                                     true,
                                     false};

// The reference beside pipeline_run; their first difference, or "".
std::string compare_pipeline_runs(const char* bytes, size_t size, size_t block,
                                  unsigned workers, BatchLimits limits);

// What the fuzz target runs on each input. The first byte chooses the block
// size (0 for whole blocks, else 1 to 255 bytes) and, when odd, the writer's
// mode for a terminal; the bytes after it are the stream. The stream then
// goes through the pipeline too, with workers and batch limits that the
// first byte chooses as well. An empty input is
// an empty stream in whole blocks.
std::string check_fuzz_input(const uint8_t* data, size_t size);
