// remsort: reads cases of integers from standard input and writes each case
// with its values ordered by remainder, then parity, then value.
//
// A lone --help or --version is answered (usage.hpp); any other arguments
// are ignored. Exit status: 0 after the terminating pair, 1 for input it
// cannot take, 2 when a stream fails.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "case_loop.hpp"
#include "order.hpp"
#include "pipeline.hpp"
#include "std_streams.hpp"
#include "usage.hpp"

namespace {

// The input buffer and the writer hold a block each; static storage keeps
// them off the stack.
InputBuffer input;
Writer writer;

// The rejected token as printable text: bytes outside printable ASCII as
// \xHH. Returns `out`, which holds 4 bytes for each token byte and a NUL.
const char* printable_token(const CaseOutcome& outcome, char* out) {
  char* p = out;
  for (size_t i = 0; i < outcome.token_length; ++i) {
    const auto byte = static_cast<unsigned char>(outcome.token[i]);
    if (byte >= 0x20 && byte < 0x7f) {
      *p++ = static_cast<char>(byte);
    } else {
      p += std::snprintf(p, 5, "\\x%02X", byte);
    }
  }
  *p = '\0';
  return out;
}

// Writes the one diagnostic for `outcome` and returns the exit status.
int report(const CaseOutcome& outcome) {
  const auto line = static_cast<unsigned long long>(outcome.position.line);
  const auto column = static_cast<unsigned long long>(outcome.position.column);
  const auto case_number = static_cast<unsigned long long>(outcome.case_number);
  char token[4 * TOKEN_TEXT_MAX + 1];
  switch (outcome.fault) {
    case Fault::none:
      return 0;
    case Fault::not_integer:
      std::fprintf(stderr,
                   "remsort: stdin:%llu:%llu: case %llu: expected an integer, "
                   "found \"%s\"\n",
                   line, column, case_number, printable_token(outcome, token));
      return 1;
    case Fault::ended_in_values:
      std::fprintf(stderr,
                   "remsort: stdin:%llu:%llu: case %llu: input ended after %d "
                   "of %d values\n",
                   line, column, case_number, outcome.values_read,
                   outcome.count);
      return 1;
    case Fault::ended_before_pair:
      std::fprintf(stderr,
                   "remsort: stdin:%llu:%llu: input ended before the "
                   "terminating pair \"0 0\"\n",
                   line, column);
      return 1;
    case Fault::count_out_of_range:
      std::fprintf(stderr,
                   "remsort: stdin:%llu:%llu: case %llu: count %d is outside "
                   "0..%d\n",
                   line, column, case_number, outcome.count, MAX_CASE_VALUES);
      return 1;
    case Fault::zero_modulus:
      std::fprintf(stderr,
                   "remsort: stdin:%llu:%llu: case %llu: modulus 0 cannot "
                   "order %d values\n",
                   line, column, case_number, outcome.count);
      return 1;
    case Fault::read_error:
      std::fprintf(stderr, "remsort: read error: %s\n",
                   std::strerror(outcome.error_number));
      return 2;
    case Fault::write_error:
      if (outcome.error_number == NOTHING_WRITTEN) {
        std::fprintf(stderr,
                     "remsort: write error: standard output took no bytes\n");
      } else if (outcome.error_number != EPIPE) {
        // A reader that has gone away wants no more output and no complaint.
        std::fprintf(stderr, "remsort: write error: %s\n",
                     std::strerror(outcome.error_number));
      }
      return 2;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const Question question = question_asked(argc, argv);
  if (question != Question::none) return answer(question);
  buffer_init(input, open_standard_input());
  const ByteSink output = open_standard_output();
  // At a terminal each case is shown as soon as it is read, which the case
  // loop alone does; with one processor there is nothing to share the work.
  const bool terminal = standard_output_is_terminal();
  const unsigned cpus = usable_cpus();
  const bool output_is_pipe = standard_output_is_pipe();
  const unsigned workers = workers_for(cpus, output_is_pipe);
  if (terminal || workers == 0) {
    writer_init(writer, output, terminal);
    return report(run_cases(input, writer));
  }
  BatchLimits limits = FULL_BATCHES;
  const uint64_t input_size = standard_input_size();
  limits.case_loop_bytes = case_loop_bytes_for(input_size);
  limits.parsed_case_values = parsed_case_values_for(workers, cpus);
  limits.segment_case_values = segment_case_values_for(workers, cpus);
  limits.read_ahead = input_size != UNKNOWN_SIZE;
  limits.writer_thread = output_is_pipe;
  return report(run_pipeline(input, output, workers, limits));
}
