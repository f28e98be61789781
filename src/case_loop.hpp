// The case loop: read a case's pair, stop on "0 0", read its values, put
// them in order, write the case; on to the next.
//
// Input outside the limits ends the loop with a fault. Every case completed
// before the fault has been handed to the writer; the faulty case has not,
// and neither has the closing line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input_buffer.hpp"
#include "order.hpp"
#include "reader.hpp"
#include "writer.hpp"

enum class Fault {
  none,                // the terminating pair was read and "0 0" written
  not_integer,         // a token that does not start an integer
  ended_in_values,     // the input ended among a case's values
  ended_before_pair,   // the input ended before a pair was complete
  count_out_of_range,  // a count below 0 or above MAX_CASE_VALUES
  zero_modulus,        // modulus 0 for a case of two or more values
  read_error,          // the input stream failed
  write_error,         // the output stream failed
};

// How the loop ended, with what its diagnostic shows.
struct CaseOutcome {
  Fault fault;
  uint64_t case_number;        // 1-based; the case the fault hit
  TextPosition position;       // where an input fault applies
  int32_t count;               // the faulty case's count
  int32_t values_read;         // for ended_in_values
  int error_number;            // errno, for read_error and write_error
  char token[TOKEN_TEXT_MAX];  // the rejected token, for not_integer
  size_t token_length;
};

// What read_case_pair found.
enum class Pair { a_case, terminating, fault };

// Whether a case's pair lies outside the limits: a count below 0 or above
// MAX_CASE_VALUES, or modulus 0 for two values or more. Such a pair is
// read a token at a time, so that its fault is reported where it lies.
inline bool pair_odd(int32_t count, int32_t modulus) {
  return count < 0 || count > MAX_CASE_VALUES || (modulus == 0 && count >= 2);
}

// Reads case `case_number`'s pair into `count` and `modulus`, and their
// texts into header[0..2), asking `input` for more bytes as the reader needs
// them. A fault (the input failing, or a pair that cannot start a case) is
// set in `outcome`.
Pair read_case_pair(InputBuffer& input, uint64_t case_number, int32_t& count,
                    int32_t& modulus, ValueText* header, CaseOutcome& outcome);

// Reads the case's `count` values into values[0..count) and their texts
// into texts[0..count), asking `input` for more bytes as the reader needs
// them. False with `outcome` set on a fault.
bool read_case_values(InputBuffer& input, uint64_t case_number, int32_t count,
                      int32_t* values, ValueText* texts, CaseOutcome& outcome);

// Runs the loop over the whole input, whose first case is numbered
// `first_case`. Output is flushed before returning, whatever the outcome. A
// case's values, texts and order are held in static storage of the loop's
// own, about 220 KB, which run_cases_until shares.
CaseOutcome run_cases(InputBuffer& input, Writer& writer,
                      uint64_t first_case = 1);

// An offset that run_cases_until never pauses at.
constexpr uint64_t NEVER_PAUSE = UINT64_MAX;

// The cases a paused loop ran, and the values they held.
struct CasesRun {
  uint64_t cases;
  uint64_t values;
};

// Runs the loop as run_cases does from the first case, but pauses before
// the first case that starts `offset` or more bytes into the input, with
// every case before it written and flushed, so that another reading can
// take the rest of the input from the bytes `input` holds. Returns true
// then, with what it ran in `run`; otherwise the loop ended with
// `outcome`, as run_cases would have.
bool run_cases_until(InputBuffer& input, Writer& writer, uint64_t offset,
                     CaseOutcome& outcome, CasesRun& run);
