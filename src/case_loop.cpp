#include "case_loop.hpp"

#include <cstdint>
#include <cstring>

#include "order.hpp"

namespace {

CaseOutcome fault_at(Fault fault, uint64_t case_number, TextPosition position) {
  CaseOutcome outcome{};
  outcome.fault = fault;
  outcome.case_number = case_number;
  outcome.position = position;
  return outcome;
}

// The fault of a read that failed with `status`. `within_case` says whether
// the end of input falls among a case's values rather than in a pair.
CaseOutcome read_fault(ReadStatus status, const ReadFault& fault,
                       uint64_t case_number, bool within_case) {
  CaseOutcome outcome =
      fault_at(Fault::not_integer, case_number, fault.position);
  if (status == ReadStatus::end_of_input) {
    outcome.fault =
        within_case ? Fault::ended_in_values : Fault::ended_before_pair;
  }
  std::memcpy(outcome.token, fault.token, fault.token_length);
  outcome.token_length = fault.token_length;
  return outcome;
}

CaseOutcome input_failed(const InputBuffer& input, uint64_t case_number) {
  CaseOutcome outcome = fault_at(Fault::read_error, case_number, {});
  outcome.error_number = input.error_number;
  return outcome;
}

// Sends on what the writer holds. Lost output outweighs any other fault, so
// a failed write is what the outcome then reports.
CaseOutcome finish(Writer& writer, CaseOutcome outcome) {
  if (!flush(writer)) {
    outcome = fault_at(Fault::write_error, outcome.case_number, {});
    outcome.error_number = writer.error_number;
  }
  return outcome;
}

// Reads one integer, asking the buffer for more input while the reader
// needs it. False with `outcome` set on a fault.
bool read_one(InputBuffer& input, uint64_t case_number, IntegerRead& read,
              CaseOutcome& outcome) {
  ReadFault fault;
  for (;;) {
    read = read_integer(input_span(input), fault);
    if (read.status != ReadStatus::need_more) break;
    if (refill(input, read.start) == Fill::failed) {
      outcome = input_failed(input, case_number);
      return false;
    }
  }
  if (read.status != ReadStatus::ok) {
    outcome = read_fault(read.status, fault, case_number, false);
    return false;
  }
  consume_to(input, read.end);
  return true;
}

// The case loop's reading, forced inline into each of its callers: the loop
// here, and the functions below that the pipeline and the benchmark call.

[[gnu::always_inline]] inline Pair read_pair_of(
    InputBuffer& input, uint64_t case_number, int32_t& count, int32_t& modulus,
    ValueText* header, CaseOutcome& outcome) {
  // Most pairs lie whole in the bytes in hand and start a case that can be
  // read: they are taken at once. Anything else is read a token at a time,
  // so that a fault is reported where it lies.
  int32_t pair[2];
  char* const pair_end = read_pair(input_span(input), pair, header);
  if (pair_end != nullptr && !pair_odd(pair[0], pair[1])) {
    consume_to(input, pair_end);
    count = pair[0];
    modulus = pair[1];
    return count == 0 && modulus == 0 ? Pair::terminating : Pair::a_case;
  }

  IntegerRead read{};
  if (!read_one(input, case_number, read, outcome)) return Pair::fault;
  count = read.value;
  header[0] = read.text;
  // A count out of range is the fault where it stands, unless the modulus
  // cannot be read: that fault comes first.
  CaseOutcome count_fault{};
  if (count < 0 || count > MAX_CASE_VALUES) {
    count_fault = fault_at(Fault::count_out_of_range, case_number,
                           position_of(input_span(input), read.start));
    count_fault.count = count;
  }
  if (!read_one(input, case_number, read, outcome)) return Pair::fault;
  modulus = read.value;
  header[1] = read.text;
  // The terminating pair is no fault, whatever follows it.
  if (count == 0 && modulus == 0) return Pair::terminating;
  if (count_fault.fault != Fault::none) {
    outcome = count_fault;
    return Pair::fault;
  }
  if (modulus == 0 && count >= 2) {
    outcome = fault_at(Fault::zero_modulus, case_number,
                       position_of(input_span(input), read.start));
    outcome.count = count;
    return Pair::fault;
  }
  return Pair::a_case;
}

// Reads on after a read of a case's values that stopped at `read` having
// read `done` of them: more input where the span cut a token, or the fault.
[[gnu::noinline]] bool read_values_on(InputBuffer& input, uint64_t case_number,
                                      int32_t count, int32_t* values,
                                      ValueText* texts, ValuesRead read,
                                      int32_t done, ReadFault& fault,
                                      CaseOutcome& outcome) {
  for (;;) {
    if (read.status == ReadStatus::ok) return true;
    if (read.status != ReadStatus::need_more) {
      outcome = read_fault(read.status, fault, case_number, true);
      outcome.count = count;
      outcome.values_read = done;
      return false;
    }
    if (refill(input, read.next) == Fill::failed) {
      outcome = input_failed(input, case_number);
      return false;
    }
    read = read_values(input_span(input), values + done, texts + done,
                       count - done, fault);
    done += read.done;
    consume_to(input, read.next);
  }
}

// Most cases lie whole in the bytes in hand and are read by one call.
[[gnu::always_inline]] inline bool read_values_of(
    InputBuffer& input, uint64_t case_number, int32_t count, int32_t* values,
    ValueText* texts, CaseOutcome& outcome) {
  ReadFault fault;
  const ValuesRead read =
      read_values(input_span(input), values, texts, count, fault);
  consume_to(input, read.next);
  if (read.status == ReadStatus::ok) return true;
  return read_values_on(input, case_number, count, values, texts, read,
                        read.done, fault, outcome);
}

}  // namespace

Pair read_case_pair(InputBuffer& input, uint64_t case_number, int32_t& count,
                    int32_t& modulus, ValueText* header, CaseOutcome& outcome) {
  return read_pair_of(input, case_number, count, modulus, header, outcome);
}

bool read_case_values(InputBuffer& input, uint64_t case_number, int32_t count,
                      int32_t* values, ValueText* texts, CaseOutcome& outcome) {
  return read_values_of(input, case_number, count, values, texts, outcome);
}

namespace {

// A case's values, texts and order, for both loops.
int32_t case_values[MAX_CASE_VALUES];
ValueText case_texts[MAX_CASE_VALUES];
uint16_t case_order[MAX_CASE_VALUES];

}  // namespace

CaseOutcome run_cases(InputBuffer& input, Writer& writer, uint64_t first_case) {
  // Set by a read only when it fails.
  CaseOutcome outcome{};
  for (uint64_t case_number = first_case;; ++case_number) {
    int32_t count = 0;
    int32_t modulus = 0;
    ValueText header[2];
    const Pair pair =
        read_pair_of(input, case_number, count, modulus, header, outcome);
    if (pair == Pair::fault) return finish(writer, outcome);
    if (pair == Pair::terminating) break;

    if (!read_values_of(input, case_number, count, case_values, case_texts,
                        outcome)) {
      return finish(writer, outcome);
    }
    order_case(case_values, count, modulus, case_order);
    write_case(writer, header, count, case_texts, case_order);
    if (writer.error_number != 0) {
      return finish(writer, fault_at(Fault::none, case_number, {}));
    }
  }
  write_end(writer);
  return finish(writer, fault_at(Fault::none, 0, {}));
}

// The same loop as run_cases, with a test before each case and a count of
// values. It is a loop of its own: the two written as one template, forced
// inline into both, made run_cases 2.5% slower on large and crlf on one CPU
// (medians of 15 alternating runs), the code laid out differently.
bool run_cases_until(InputBuffer& input, Writer& writer, uint64_t offset,
                     CaseOutcome& outcome, CasesRun& run) {
  run = CasesRun{0, 0};
  for (uint64_t case_number = 1;; ++case_number) {
    if (consumed_offset(input) >= offset) {
      outcome = finish(writer, fault_at(Fault::none, case_number, {}));
      return outcome.fault == Fault::none;
    }
    int32_t count = 0;
    int32_t modulus = 0;
    ValueText header[2];
    const Pair pair =
        read_pair_of(input, case_number, count, modulus, header, outcome);
    if (pair == Pair::fault) break;
    if (pair == Pair::terminating) {
      write_end(writer);
      outcome = fault_at(Fault::none, 0, {});
      break;
    }
    if (!read_values_of(input, case_number, count, case_values, case_texts,
                        outcome)) {
      break;
    }
    order_case(case_values, count, modulus, case_order);
    write_case(writer, header, count, case_texts, case_order);
    if (writer.error_number != 0) {
      outcome = fault_at(Fault::none, case_number, {});
      break;
    }
    ++run.cases;
    run.values += static_cast<uint32_t>(count);
  }
  outcome = finish(writer, outcome);
  return false;
}
