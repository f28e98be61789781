#include "stream_check.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "order.hpp"

namespace {

// ---------------------------------------------------------------------------
// The reference. It is written from the rules alone and is meant to be read,
// not to be fast: one byte at a time, the position carried along with it.

// The largest count a case may have, as README.md states it. The reference
// keeps its own copy so that a change to MAX_CASE_VALUES shows up here.
constexpr int32_t LARGEST_COUNT = 10001;

bool is_white_space(char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
         c == ' ';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct ReferenceReader {
  const char* bytes;
  size_t size;
  size_t at;  // the next byte to look at
  uint64_t line;
  uint64_t column;  // of bytes[at], or just past the last byte at the end
};

void step(ReferenceReader& reader) {
  if (reader.bytes[reader.at] == '\n') {
    ++reader.line;
    reader.column = 1;
  } else {
    ++reader.column;
  }
  ++reader.at;
}

enum class TokenKind { integer, end_of_input, not_integer };

struct Token {
  TokenKind kind;
  int32_t value;
  uint64_t line;
  uint64_t column;
  size_t end;        // just past an integer's last byte
  std::string text;  // for not_integer
  // For not_integer: the bytes a reader must see to show the token, the
  // first TOKEN_TEXT_MAX of it or up to the white space after it.
  size_t shown_by;
};

Token next_token(ReferenceReader& reader) {
  while (reader.at < reader.size && is_white_space(reader.bytes[reader.at])) {
    step(reader);
  }
  Token token{TokenKind::integer, 0, reader.line, reader.column, 0, {}, 0};
  if (reader.at == reader.size) {
    token.kind = TokenKind::end_of_input;
    return token;
  }
  const size_t start = reader.at;
  const bool negative = reader.bytes[reader.at] == '-';
  if (reader.bytes[reader.at] == '+' || reader.bytes[reader.at] == '-') {
    step(reader);
  }
  uint32_t magnitude = 0;
  size_t digits = 0;
  while (reader.at < reader.size && is_digit(reader.bytes[reader.at])) {
    magnitude =
        magnitude * 10u + static_cast<uint32_t>(reader.bytes[reader.at] - '0');
    ++digits;
    step(reader);
  }
  if (digits == 0) {
    token.kind = TokenKind::not_integer;
    size_t i = start;
    while (i < reader.size && !is_white_space(reader.bytes[i]) &&
           token.text.size() < TOKEN_TEXT_MAX) {
      token.text += reader.bytes[i++];
    }
    // A full-length token needs no byte after it; a shorter one needs the
    // white space that ends it, or the end of input.
    token.shown_by = token.text.size() == TOKEN_TEXT_MAX ? i : i + 1;
    return token;
  }
  token.value = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
  token.end = reader.at;
  return token;
}

StreamResult fault_at(StreamResult result, Fault fault, uint64_t case_number,
                      const Token& where) {
  result.fault = fault;
  result.case_number = case_number;
  result.line = where.line;
  result.column = where.column;
  return result;
}

// `needed` counts the bytes that decide an outcome, one more than the input
// holds when its end is among them. A reader holding fewer must ask for
// more, so the most the source may have handed out at an ask is one less.
size_t ask_limit_for(size_t needed) { return needed - 1; }

StreamResult not_integer_at(StreamResult result, uint64_t case_number,
                            const Token& token) {
  result = fault_at(result, Fault::not_integer, case_number, token);
  result.token = token.text;
  result.ask_limit = ask_limit_for(token.shown_by);
  return result;
}

// A count or modulus that is not there.
StreamResult pair_fault(StreamResult result, uint64_t case_number,
                        const Token& token) {
  if (token.kind == TokenKind::end_of_input) {
    return fault_at(result, Fault::ended_before_pair, case_number, token);
  }
  return not_integer_at(result, case_number, token);
}

void append_case(std::string& output, int32_t count, int32_t modulus,
                 const std::vector<int32_t>& values) {
  char line[32];
  int length = std::snprintf(line, sizeof line, "%d %d\n", count, modulus);
  output.append(line, static_cast<size_t>(length));
  for (const int32_t value : values) {
    length = std::snprintf(line, sizeof line, "%d\n", value);
    output.append(line, static_cast<size_t>(length));
  }
}

// ---------------------------------------------------------------------------
// The real path, in memory.

struct MemorySink {
  std::string bytes;
  size_t block;
};

struct MemorySource {
  const char* bytes;
  size_t size;
  size_t at;
  size_t block;
  size_t last_asked_at;
  const MemorySink* sink;  // when asks are to be logged, else null
  std::vector<StreamResult::Moment> asks;
};

long memory_read(void* context, char* buffer, size_t capacity) {
  auto& source = *static_cast<MemorySource*>(context);
  source.last_asked_at = source.at;
  if (source.sink != nullptr) {
    source.asks.push_back({source.at, source.sink->bytes.size()});
  }
  size_t length = std::min(capacity, source.size - source.at);
  if (source.block != WHOLE_BLOCKS) length = std::min(length, source.block);
  std::memcpy(buffer, source.bytes + source.at, length);
  source.at += length;
  return static_cast<long>(length);
}

long memory_write(void* context, const char* bytes, size_t size) {
  auto& sink = *static_cast<MemorySink*>(context);
  const size_t length =
      sink.block == WHOLE_BLOCKS ? size : std::min(size, sink.block);
  sink.bytes.append(bytes, length);
  return static_cast<long>(length);
}

// A block each; static so that no caller's stack has to hold them.
InputBuffer input;
Writer writer;

// ---------------------------------------------------------------------------
// Comparison.

const char* fault_name(Fault fault) {
  switch (fault) {
    case Fault::none:
      return "success";
    case Fault::not_integer:
      return "not_integer";
    case Fault::ended_in_values:
      return "ended_in_values";
    case Fault::ended_before_pair:
      return "ended_before_pair";
    case Fault::count_out_of_range:
      return "count_out_of_range";
    case Fault::zero_modulus:
      return "zero_modulus";
    case Fault::read_error:
      return "read_error";
    case Fault::write_error:
      return "write_error";
  }
  return "unknown fault";
}

// Bytes as C string text, so that a mismatch can be read in a terminal.
std::string quoted(const std::string& bytes) {
  std::string text = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      text += "\\n";
    } else if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      text += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      text += escape;
    }
  }
  return text + "\"";
}

std::string describe(const StreamResult& result) {
  char text[160];
  std::snprintf(text, sizeof text,
                "%s, case %llu at %llu:%llu, count %d, values read %d, token ",
                fault_name(result.fault),
                static_cast<unsigned long long>(result.case_number),
                static_cast<unsigned long long>(result.line),
                static_cast<unsigned long long>(result.column), result.count,
                result.values_read);
  return text + quoted(result.token);
}

bool same_outcome(const StreamResult& a, const StreamResult& b) {
  return a.fault == b.fault && a.case_number == b.case_number &&
         a.line == b.line && a.column == b.column && a.count == b.count &&
         a.values_read == b.values_read && a.token == b.token;
}

// What a run that ended in `outcome` wrote and asked for, with the details
// its diagnostic shows.
StreamResult result_of(const CaseOutcome& outcome, const MemorySink& sink,
                       const MemorySource& source) {
  StreamResult result{};
  result.output = sink.bytes;
  result.fault = outcome.fault;
  result.ask_limit = SIZE_MAX;
  result.last_asked_at = source.last_asked_at;
  result.asks = source.asks;
  if (outcome.fault == Fault::none) return result;
  result.case_number = outcome.case_number;
  result.line = outcome.position.line;
  result.column = outcome.position.column;
  switch (outcome.fault) {
    case Fault::not_integer:
      result.token.assign(outcome.token, outcome.token_length);
      break;
    case Fault::ended_in_values:
      result.count = outcome.count;
      result.values_read = outcome.values_read;
      break;
    case Fault::count_out_of_range:
    case Fault::zero_modulus:
      result.count = outcome.count;
      break;
    default:
      break;
  }
  return result;
}

}  // namespace

StreamResult reference_run(const char* bytes, size_t size) {
  ReferenceReader in{bytes, size, 0, 1, 1};
  StreamResult result{};
  result.ask_limit = SIZE_MAX;
  for (uint64_t case_number = 1;; ++case_number) {
    const Token count = next_token(in);
    if (count.kind != TokenKind::integer) {
      return pair_fault(result, case_number, count);
    }
    const Token modulus = next_token(in);
    if (modulus.kind != TokenKind::integer) {
      return pair_fault(result, case_number, modulus);
    }
    // The pair decides these three outcomes once the byte after the
    // modulus shows that its digits have ended.
    const size_t pair_ask_limit = ask_limit_for(modulus.end + 1);
    if (count.value == 0 && modulus.value == 0) {
      result.output += "0 0\n";
      result.ask_limit = pair_ask_limit;
      return result;
    }
    if (count.value < 0 || count.value > LARGEST_COUNT) {
      result = fault_at(result, Fault::count_out_of_range, case_number, count);
      result.count = count.value;
      result.ask_limit = pair_ask_limit;
      return result;
    }
    if (modulus.value == 0 && count.value >= 2) {
      result = fault_at(result, Fault::zero_modulus, case_number, modulus);
      result.count = count.value;
      result.ask_limit = pair_ask_limit;
      return result;
    }

    size_t case_end = modulus.end;
    std::vector<int32_t> values;
    for (int32_t i = 0; i < count.value; ++i) {
      const Token value = next_token(in);
      if (value.kind == TokenKind::end_of_input) {
        result = fault_at(result, Fault::ended_in_values, case_number, value);
        result.count = count.value;
        result.values_read = i;
        return result;
      }
      if (value.kind == TokenKind::not_integer) {
        return not_integer_at(result, case_number, value);
      }
      values.push_back(value.value);
      case_end = value.end;
    }
    // compare_by_remainder may not be asked about a zero modulus, and one
    // value needs no order.
    if (values.size() >= 2) {
      case_modulus = modulus.value;
      std::sort(values.begin(), values.end(), [](int32_t a, int32_t b) {
        return compare_by_remainder(&a, &b) < 0;
      });
    }
    append_case(result.output, count.value, modulus.value, values);
    // Like any integer, the case's last one is whole once the byte after it
    // (or the end of input) has been seen.
    result.cases_due.push_back({case_end + 1, result.output.size()});
  }
}

StreamResult real_run(const char* bytes, size_t size, size_t block,
                      bool flush_each_case) {
  MemorySink sink{{}, block};
  MemorySource source{
      bytes, size, 0, block, 0, flush_each_case ? &sink : nullptr, {}};
  buffer_init(input, ByteSource{memory_read, &source});
  writer_init(writer, ByteSink{memory_write, &sink}, flush_each_case);
  return result_of(run_cases(input, writer), sink, source);
}

StreamResult pipeline_run(const char* bytes, size_t size, size_t block,
                          unsigned workers, BatchLimits limits) {
  MemorySink sink{{}, block};
  MemorySource source{bytes, size, 0, block, 0, nullptr, {}};
  buffer_init(input, ByteSource{memory_read, &source});
  const CaseOutcome outcome =
      run_pipeline(input, ByteSink{memory_write, &sink}, workers, limits);
  return result_of(outcome, sink, source);
}

std::string first_difference(const StreamResult& expected,
                             const StreamResult& actual) {
  if (expected.output != actual.output) {
    size_t at = 0;
    while (at < expected.output.size() && at < actual.output.size() &&
           expected.output[at] == actual.output[at]) {
      ++at;
    }
    // Show the line the difference falls in and a little after it.
    const size_t line_start =
        at == 0 ? 0 : expected.output.rfind('\n', at - 1) + 1;
    return "output differs at byte " + std::to_string(at) + ": expected " +
           quoted(expected.output.substr(line_start, at - line_start + 24)) +
           ", got " +
           quoted(actual.output.substr(line_start, at - line_start + 24));
  }
  if (!same_outcome(expected, actual)) {
    return "outcome differs: expected " + describe(expected) + "; got " +
           describe(actual);
  }
  if (actual.last_asked_at > expected.ask_limit) {
    return "the source was asked for more after handing out " +
           std::to_string(actual.last_asked_at) +
           " bytes, though the outcome was known with " +
           std::to_string(expected.ask_limit + 1);
  }
  // Asks come with ever more input; walk the cases due alongside.
  size_t due = 0;
  size_t output_due = 0;
  for (const StreamResult::Moment& ask : actual.asks) {
    while (due < expected.cases_due.size() &&
           expected.cases_due[due].input <= ask.input) {
      output_due = expected.cases_due[due++].output;
    }
    if (ask.output < output_due) {
      return "the source was asked for more after handing out " +
             std::to_string(ask.input) + " bytes, with " +
             std::to_string(ask.output) + " bytes of output shown of the " +
             std::to_string(output_due) + " due by then";
    }
  }
  return "";
}

std::string compare_runs(const char* bytes, size_t size, size_t block,
                         bool flush_each_case) {
  const std::string difference =
      first_difference(reference_run(bytes, size),
                       real_run(bytes, size, block, flush_each_case));
  if (difference.empty()) return difference;
  return "block " + std::to_string(block) +
         (flush_each_case ? ", flushing each case: " : ": ") + difference;
}

std::string compare_pipeline_runs(const char* bytes, size_t size, size_t block,
                                  unsigned workers, BatchLimits limits) {
  StreamResult expected = reference_run(bytes, size);
  // Reading ahead of the cases written is what the pipeline is for: only a
  // terminal asks that the reader wait, and there the case loop runs alone.
  expected.ask_limit = SIZE_MAX;
  const std::string difference = first_difference(
      expected, pipeline_run(bytes, size, block, workers, limits));
  if (difference.empty()) return difference;
  return "pipeline of " + std::to_string(workers) + " workers, batches of " +
         std::to_string(limits.values) + " values, " +
         std::to_string(limits.cases) + " cases and " +
         std::to_string(limits.input_bytes) +
         " bytes, the case loop first over " +
         std::to_string(limits.case_loop_bytes) + " bytes" +
         (limits.parsed_case_values != 0 ? ", the rest read whole" : "") +
         (limits.read_ahead && limits.segment_case_values != 0
              ? ", the rest by segments"
              : "") +
         ", block " + std::to_string(block) + ": " + difference;
}

std::string check_fuzz_input(const uint8_t* data, size_t size) {
  if (size == 0) return compare_runs("", 0, WHOLE_BLOCKS, false);
  const size_t block = data[0];
  const bool flush_each_case = (data[0] & 1u) != 0;
  const char* const stream = reinterpret_cast<const char*>(data + 1);
  const std::string difference =
      compare_runs(stream, size - 1, block, flush_each_case);
  if (!difference.empty()) return difference;
  // The same stream through the pipeline, in batches so small that most
  // cases meet a batch's edge.
  // A third of the inputs have the case loop run their first cases alone;
  // half of all have the reading thread read the rest whole, and of the
  // others, a third have the workers read their tokens by segments.
  const uint64_t case_loop_bytes = data[0] % 3 == 0 ? uint64_t{data[0]} / 2 : 0;
  const uint64_t parsed_case_values =
      data[0] % 2 == 0 ? uint64_t{MAX_CASE_VALUES} + 1 : 0;
  const bool by_segments = data[0] % 2 != 0 && (data[0] >> 3) % 3 == 0;
  const BatchLimits limits{1 + (data[0] >> 1) % 8,
                           1 + (data[0] >> 4) % 3,
                           size_t{1} + data[0] % 97,
                           case_loop_bytes,
                           parsed_case_values,
                           by_segments ? uint64_t{MAX_CASE_VALUES} + 1 : 0,
                           by_segments,
                           data[0] % 5 == 0};
  return compare_pipeline_runs(stream, size - 1, block, 1 + data[0] % 3,
                               limits);
}
