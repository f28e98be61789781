#include "case_loop.hpp"

#include "order.hpp"

namespace {

CaseOutcome fault_at(Fault fault, uint64_t case_number, TextPosition position) {
  CaseOutcome outcome{};
  outcome.fault = fault;
  outcome.case_number = case_number;
  outcome.position = position;
  return outcome;
}

// Turns a failed read into its fault. `within_case` says whether the end of
// input falls among a case's values rather than in a pair.
CaseOutcome read_fault(Reader& reader, ReadStatus status, uint64_t case_number,
                       bool within_case) {
  CaseOutcome outcome =
      fault_at(Fault::not_integer, case_number, last_position(reader));
  switch (status) {
    case ReadStatus::not_integer:
      outcome.token_length = rejected_token(reader, outcome.token);
      break;
    case ReadStatus::end_of_input:
      outcome.fault =
          within_case ? Fault::ended_in_values : Fault::ended_before_pair;
      break;
    case ReadStatus::read_error:
    case ReadStatus::ok:
      outcome.fault = Fault::read_error;
      outcome.error_number = reader.error_number;
      break;
  }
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

}  // namespace

CaseOutcome run_cases(Reader& reader, Writer& writer) {
  static int32_t case_values[MAX_CASE_VALUES];
  static ValueText case_texts[MAX_CASE_VALUES];
  static uint16_t case_order[MAX_CASE_VALUES];

  for (uint64_t case_number = 1;; ++case_number) {
    int32_t count = 0;
    ReadStatus status = read_int(reader, count);
    if (status != ReadStatus::ok) {
      return finish(writer, read_fault(reader, status, case_number, false));
    }
    const bool count_in_range = count >= 0 && count <= MAX_CASE_VALUES;
    const TextPosition count_position =
        count_in_range ? TextPosition{} : last_position(reader);

    status = read_int(reader, case_modulus);
    if (status != ReadStatus::ok) {
      return finish(writer, read_fault(reader, status, case_number, false));
    }
    if (count == 0 && case_modulus == 0) break;
    if (!count_in_range) {
      CaseOutcome outcome =
          fault_at(Fault::count_out_of_range, case_number, count_position);
      outcome.count = count;
      return finish(writer, outcome);
    }
    if (case_modulus == 0 && count >= 2) {
      CaseOutcome outcome =
          fault_at(Fault::zero_modulus, case_number, last_position(reader));
      outcome.count = count;
      return finish(writer, outcome);
    }

    int32_t values_read = 0;
    status = read_values(reader, case_values, case_texts, count, values_read);
    if (status != ReadStatus::ok) {
      CaseOutcome outcome = read_fault(reader, status, case_number, true);
      outcome.count = count;
      outcome.values_read = values_read;
      return finish(writer, outcome);
    }
    order_case(case_values, count, case_order);
    write_case(writer, count, case_modulus, case_texts, case_order);
    if (writer.error_number != 0) {
      return finish(writer, fault_at(Fault::none, case_number, {}));
    }
  }
  write_end(writer);
  return finish(writer, fault_at(Fault::none, 0, {}));
}
