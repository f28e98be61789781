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

// What read_pair found.
enum class Pair { a_case, terminating, fault };

// Reads a case's pair into `count` and `modulus`, and their texts into
// header[0..2). A fault (the input failing, or a pair that cannot start a
// case) is set in `outcome`.
Pair read_pair(Reader& reader, uint64_t case_number, int32_t& count,
               int32_t& modulus, ValueText* header, CaseOutcome& outcome) {
  // Most pairs lie whole in the bytes in hand and start a case that can be
  // read: they are taken at once. Anything else is read a token at a time,
  // so that a fault is reported where it lies.
  int32_t pair[2];
  char* const pair_end = peek_pair(reader, pair, header);
  if (pair_end != nullptr && pair[0] >= 0 && pair[0] <= MAX_CASE_VALUES &&
      (pair[1] != 0 || pair[0] < 2)) {
    read_to(reader, pair_end);
    count = pair[0];
    modulus = pair[1];
    return count == 0 && modulus == 0 ? Pair::terminating : Pair::a_case;
  }

  ReadStatus status = read_int(reader, count);
  if (status != ReadStatus::ok) {
    outcome = read_fault(reader, status, case_number, false);
    return Pair::fault;
  }
  const bool count_in_range = count >= 0 && count <= MAX_CASE_VALUES;
  const TextPosition count_position =
      count_in_range ? TextPosition{} : last_position(reader);

  status = read_int(reader, modulus);
  if (status != ReadStatus::ok) {
    outcome = read_fault(reader, status, case_number, false);
    return Pair::fault;
  }
  // The terminating pair is no fault, whatever follows it.
  if (count == 0 && modulus == 0) return Pair::terminating;
  if (!count_in_range) {
    outcome = fault_at(Fault::count_out_of_range, case_number, count_position);
    outcome.count = count;
    return Pair::fault;
  }
  if (modulus == 0 && count >= 2) {
    outcome = fault_at(Fault::zero_modulus, case_number, last_position(reader));
    outcome.count = count;
    return Pair::fault;
  }
  set_value_text(header[0], count);
  set_value_text(header[1], modulus);
  return Pair::a_case;
}

}  // namespace

CaseOutcome run_cases(Reader& reader, Writer& writer) {
  static int32_t case_values[MAX_CASE_VALUES];
  static ValueText case_texts[MAX_CASE_VALUES];
  static uint16_t case_order[MAX_CASE_VALUES];

  for (uint64_t case_number = 1;; ++case_number) {
    int32_t count = 0;
    int32_t modulus = 0;
    ValueText header[2];
    CaseOutcome outcome{};
    const Pair pair =
        read_pair(reader, case_number, count, modulus, header, outcome);
    if (pair == Pair::fault) return finish(writer, outcome);
    if (pair == Pair::terminating) break;
    // The comparison that defines the order finds the modulus here.
    case_modulus = modulus;

    int32_t values_read = 0;
    const ReadStatus status =
        read_values(reader, case_values, case_texts, count, values_read);
    if (status != ReadStatus::ok) {
      outcome = read_fault(reader, status, case_number, true);
      outcome.count = count;
      outcome.values_read = values_read;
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
