// The stages of remsort one at a time, in memory, on inputs drawn from the
// benchmark's shapes with a fixed seed: reading integers, finding where
// cases end, ordering a case, writing a case and formatting a value, the
// last beside std::to_chars, and the whole case loop.
// Together with bench/run, which times the whole program, this shows where
// the time goes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "case_bounds.hpp"
#include "case_loop.hpp"
#include "order.hpp"
#include "shapes.hpp"
#include "value_text.hpp"
#include "writer.hpp"

namespace {

constexpr uint64_t SEED = 1;

// The reading benchmarks parse 1% of a stream: about 1.1 MB of large or
// unsigned cases, 1.0 MB of columns, 0.9 MB of fixed-width or 0.5 MB of
// tiny ones, enough to pass through many read blocks.
constexpr int64_t READ_SCALE_PERCENT = 1;

// The small-case benchmarks handle this many tiny cases per iteration, so
// their counts and moduli vary as in a real stream.
constexpr int64_t TINY_BATCH = 4096;

// The benchmarks of cases of mixed sizes order this many: about 40,000
// values of 33 to 128 a case, 250,000 of 0 to 1,000.
constexpr int64_t MID_BATCH = 500;

// The formatting benchmarks format this many values per iteration: 16 KB
// of values and at most 44 KB of text, which stay in the L2 cache.
constexpr size_t FORMAT_BATCH = 4096;

// A batch of cases stored end to end.
struct Cases {
  std::vector<int32_t> counts;
  std::vector<int32_t> moduli;
  std::vector<int32_t> values;
};

Cases draw_cases(Shape shape, int64_t total) {
  static int32_t drawn[MAX_CASE_VALUES];
  Stream stream = start_stream(shape, SEED);
  Cases cases;
  for (int64_t i = 0; i < total; ++i) {
    int32_t count = 0;
    int32_t modulus = 0;
    draw_case(stream, count, modulus, drawn);
    cases.counts.push_back(count);
    cases.moduli.push_back(modulus);
    cases.values.insert(cases.values.end(), drawn, drawn + count);
  }
  return cases;
}

// The bytes remsort_generate writes for the shape at READ_SCALE_PERCENT.
std::vector<char> stream_text(Shape shape) {
  static int32_t drawn[MAX_CASE_VALUES];
  static char bytes[MAX_CASE_TEXT];
  Stream stream = start_stream(shape, SEED);
  std::vector<char> text;
  for (int64_t i = 0; i < case_total(shape, READ_SCALE_PERCENT); ++i) {
    int32_t count = 0;
    int32_t modulus = 0;
    draw_case(stream, count, modulus, drawn);
    char* const end = case_text(bytes, stream, count, modulus, drawn);
    text.insert(text.end(), bytes, end);
  }
  text.insert(text.end(), bytes, end_text(bytes, stream));
  return text;
}

// Bytes handed out from memory, as read() would copy them from the page
// cache.
struct MemoryInput {
  const char* bytes;
  size_t size;
  size_t offset;
};

long read_memory(void* context, char* buffer, size_t capacity) {
  auto& input = *static_cast<MemoryInput*>(context);
  const size_t left = input.size - input.offset;
  const size_t size = left < capacity ? left : capacity;
  std::memcpy(buffer, input.bytes + input.offset, size);
  input.offset += size;
  return static_cast<long>(size);
}

// Takes every byte and keeps only the count.
long discard(void* context, const char*, size_t size) {
  *static_cast<size_t*>(context) += size;
  return static_cast<long>(size);
}

InputBuffer input_buffer;
Writer writer;

// Makes the input buffer read `input` again from its first byte.
void restart_input(MemoryInput& input) {
  input.offset = 0;
  buffer_init(input_buffer, ByteSource{read_memory, &input});
}

void read_integers(benchmark::State& state, Shape shape) {
  const std::vector<char> text = stream_text(shape);
  MemoryInput input{text.data(), text.size(), 0};
  int64_t integers = 0;
  for (auto _ : state) {
    restart_input(input);
    // As the case loop reads: the pair, then the values.
    static int32_t values[MAX_CASE_VALUES];
    static ValueText texts[MAX_CASE_VALUES];
    uint32_t sum = 0;
    int64_t integers_read = 0;
    for (uint64_t case_number = 1;; ++case_number) {
      int32_t count = 0;
      int32_t modulus = 0;
      ValueText header[2];
      CaseOutcome outcome{};
      if (read_case_pair(input_buffer, case_number, count, modulus, header,
                         outcome) != Pair::a_case ||
          !read_case_values(input_buffer, case_number, count, values, texts,
                            outcome)) {
        break;
      }
      sum += static_cast<uint32_t>(values[0]) +
             static_cast<uint32_t>(values[count > 0 ? count - 1 : 0]);
      integers_read += 2 + count;
    }
    benchmark::DoNotOptimize(sum);
    integers = integers_read;
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * integers);
}

// The whole case loop over a stream in memory, its output thrown away:
// where cases are small, the cost of each case's steps, and not of its
// values, is what shows.
void case_loop(benchmark::State& state, Shape shape) {
  const std::vector<char> text = stream_text(shape);
  MemoryInput input{text.data(), text.size(), 0};
  size_t written = 0;
  for (auto _ : state) {
    restart_input(input);
    writer_init(writer, ByteSink{discard, &written}, false);
    const CaseOutcome outcome = run_cases(input_buffer, writer);
    if (outcome.fault != Fault::none) {
      state.SkipWithError("the case loop did not reach the terminating pair");
      return;
    }
  }
  benchmark::DoNotOptimize(written);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(text.size()));
  state.counters["cases"] = benchmark::Counter(
      static_cast<double>(state.iterations() *
                          case_total(shape, READ_SCALE_PERCENT)),
      benchmark::Counter::kIsRate);
}

// skip_values reads whole windows of 64 bytes, up to 63 past the bytes in
// hand, so the text of the cases it scans ends in this many more.
constexpr size_t WINDOW_ROOM = 64;

// A stream's cases as the pipeline's reading thread meets them: where each
// case's values start, just past its pair, and where they end.
struct CaseTexts {
  std::vector<char> text;
  std::vector<int32_t> counts;
  std::vector<size_t> starts;
  std::vector<size_t> ends;
};

// The first READ_SCALE_PERCENT of the shape's cases, each of them a pair on
// a line and a value on each line after it, with room after the last for
// the windows that skip_values reads past the bytes in hand.
CaseTexts case_texts(Shape shape) {
  static int32_t drawn[MAX_CASE_VALUES];
  static char bytes[MAX_CASE_TEXT];
  Stream stream = start_stream(shape, SEED);
  CaseTexts cases;
  for (int64_t i = 0; i < case_total(shape, READ_SCALE_PERCENT); ++i) {
    int32_t count = 0;
    int32_t modulus = 0;
    draw_case(stream, count, modulus, drawn);
    char* const end = case_text(bytes, stream, count, modulus, drawn);
    const auto pair_end =
        static_cast<size_t>(std::find(bytes, end, '\n') - bytes);
    cases.counts.push_back(count);
    cases.starts.push_back(cases.text.size() + pair_end);
    cases.ends.push_back(cases.text.size() + static_cast<size_t>(end - bytes) -
                         1);
    cases.text.insert(cases.text.end(), bytes, end);
  }
  cases.text.insert(cases.text.end(), WINDOW_ROOM, '\0');
  return cases;
}

// Finds where each case's values end, as the reading thread does before it
// hands whole cases to the workers, with every case's bytes in hand.
void find_case_ends(benchmark::State& state, Shape shape) {
  const CaseTexts cases = case_texts(shape);
  const char* const text = cases.text.data();
  const char* const limit = text + cases.text.size() - WINDOW_ROOM;
  for (size_t i = 0; i < cases.counts.size(); ++i) {
    const CaseEnd found =
        skip_values(text + cases.starts[i], limit, true, cases.counts[i]);
    if (found.bounds != Bounds::found || found.end != text + cases.ends[i]) {
      state.SkipWithError("a case's end is not where its text ends");
      return;
    }
  }
  for (auto _ : state) {
    uintptr_t sum = 0;
    for (size_t i = 0; i < cases.counts.size(); ++i) {
      const CaseEnd found =
          skip_values(text + cases.starts[i], limit, true, cases.counts[i]);
      sum += reinterpret_cast<uintptr_t>(found.end);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(
      state.iterations() *
      static_cast<int64_t>(cases.text.size() - WINDOW_ROOM));
  state.counters["cases"] =
      benchmark::Counter(static_cast<double>(state.iterations()) *
                             static_cast<double>(cases.counts.size()),
                         benchmark::Counter::kIsRate);
}

void order_large_case(benchmark::State& state, int32_t modulus) {
  const Cases cases = draw_cases(Shape::large, 1);
  std::vector<uint16_t> places(cases.values.size());
  for (auto _ : state) {
    order_case(cases.values.data(), cases.counts[0], modulus, places.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * cases.counts[0]);
}

// Orders the first `batch` cases of `shape` one after another.
void order_cases(benchmark::State& state, Shape shape, int64_t batch) {
  const Cases cases = draw_cases(shape, batch);
  std::vector<uint16_t> places(cases.values.size());
  for (auto _ : state) {
    const int32_t* values = cases.values.data();
    uint16_t* case_places = places.data();
    for (size_t i = 0; i < cases.counts.size(); ++i) {
      order_case(values, cases.counts[i], cases.moduli[i], case_places);
      values += cases.counts[i];
      case_places += cases.counts[i];
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(cases.values.size()));
  state.counters["cases"] =
      benchmark::Counter(static_cast<double>(state.iterations() * batch),
                         benchmark::Counter::kIsRate);
}

// The cases are written in their order, so that the texts are gathered
// from all over a case as they are in remsort.
void write_cases(benchmark::State& state, Shape shape, int64_t total) {
  const Cases cases = draw_cases(shape, total);
  std::vector<ValueText> texts(cases.values.size());
  std::vector<uint16_t> places(cases.values.size());
  struct Header {
    ValueText texts[2];
  };
  std::vector<Header> headers(cases.counts.size());
  size_t first = 0;
  for (size_t i = 0; i < cases.counts.size(); ++i) {
    set_value_text(headers[i].texts[0], cases.counts[i]);
    set_value_text(headers[i].texts[1], cases.moduli[i]);
    for (int32_t j = 0; j < cases.counts[i]; ++j) {
      set_value_text(texts[first + static_cast<size_t>(j)],
                     cases.values[first + static_cast<size_t>(j)]);
    }
    order_case(cases.values.data() + first, cases.counts[i], cases.moduli[i],
               places.data() + first);
    first += static_cast<size_t>(cases.counts[i]);
  }
  size_t written = 0;
  writer_init(writer, ByteSink{discard, &written}, false);
  for (auto _ : state) {
    first = 0;
    for (size_t i = 0; i < cases.counts.size(); ++i) {
      write_case(writer, headers[i].texts, cases.counts[i],
                 texts.data() + first, places.data() + first);
      first += static_cast<size_t>(cases.counts[i]);
    }
    benchmark::ClobberMemory();
  }
  flush(writer);
  state.SetBytesProcessed(static_cast<int64_t>(written));
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(cases.values.size()));
}

// The values a formatting benchmark formats. Values uniform over int32 are
// nearly all of nine or ten digits, as in most shapes; a spread over the
// lengths shows what shorter values cost, and lets a branch on the length
// be mispredicted as it would be on mixed data.
enum class Spread {
  uniform,       // uniform over the whole int32 range
  every_length,  // 1 to 10 digits at even odds, either sign
};

std::vector<int32_t> spread_values(Spread spread) {
  static constexpr uint32_t POWERS_OF_TEN[11] = {
      1,       10,       100,       1000,       10000,     100000,
      1000000, 10000000, 100000000, 1000000000, 0xffffffff};
  Random random{SEED};
  std::vector<int32_t> values(FORMAT_BATCH);
  for (int32_t& value : values) {
    const uint64_t draw = next_random(random);
    if (spread == Spread::uniform) {
      value = static_cast<int32_t>(static_cast<uint32_t>(draw >> 32));
      continue;
    }
    // A magnitude of `digits` digits, below 2^31 so that either sign fits.
    const auto digits = static_cast<unsigned>(draw % 10) + 1;
    const uint32_t lowest = digits == 1 ? 0 : POWERS_OF_TEN[digits - 1];
    const uint32_t highest =
        digits == 10 ? uint32_t{INT32_MAX} : POWERS_OF_TEN[digits] - 1;
    const auto magnitude = static_cast<int32_t>(
        lowest + (draw >> 32) % (uint64_t{highest} - lowest + 1));
    value = (draw >> 8 & 1) != 0 ? -magnitude : magnitude;
  }
  return values;
}

// The formatters timed, as types, so that each benchmark is compiled with
// its formatter inlined where the compiler can, and none is called
// through a pointer. Each makes the record of `value`'s text, as the
// reader does for a value whose token is not its text.
struct WithSetValueText {
  static void put(ValueText& text, int32_t value) {
    set_value_text(text, value);
  }
};

struct WithToChars {
  static void put(ValueText& text, int32_t value) {
    const char* const end =
        std::to_chars(text.bytes, text.bytes + sizeof text.bytes, value).ptr;
    text.length = static_cast<uint8_t>(end - text.bytes);
  }
};

ValueText value_texts[FORMAT_BATCH];

// Makes the batch's records, as the reader fills a case's.
template <class Formatter>
void format_values(benchmark::State& state, Formatter, Spread spread) {
  const std::vector<int32_t> values = spread_values(spread);
  // Both formatters must make the same texts, or the comparison means
  // nothing.
  for (const int32_t value : values) {
    ValueText made;
    ValueText expected;
    Formatter::put(made, value);
    WithToChars::put(expected, value);
    if (std::string(made.bytes, made.length) !=
        std::string(expected.bytes, expected.length)) {
      state.SkipWithError("the formatter makes a value's text differently");
      return;
    }
  }
  for (auto _ : state) {
    for (size_t i = 0; i < values.size(); ++i) {
      Formatter::put(value_texts[i], values[i]);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(values.size()));
}

}  // namespace

BENCHMARK_CAPTURE(read_integers, large, Shape::large);
BENCHMARK_CAPTURE(read_integers, tiny, Shape::tiny);
BENCHMARK_CAPTURE(read_integers, fixed_width, Shape::fixed_width);
BENCHMARK_CAPTURE(read_integers, signs_and_zeros, Shape::signs_and_zeros);
BENCHMARK_CAPTURE(read_integers, unsigned_values, Shape::unsigned_values);
BENCHMARK_CAPTURE(read_integers, columns, Shape::columns);
BENCHMARK_CAPTURE(read_integers, repetitive, Shape::repetitive);
BENCHMARK_CAPTURE(read_integers, short_values, Shape::short_values);
BENCHMARK_CAPTURE(case_loop, single, Shape::single);
BENCHMARK_CAPTURE(case_loop, tiny, Shape::tiny);
BENCHMARK_CAPTURE(find_case_ends, large, Shape::large);
BENCHMARK_CAPTURE(find_case_ends, tiny, Shape::tiny);
BENCHMARK_CAPTURE(find_case_ends, sizes_33_128, Shape::sizes_33_128);
BENCHMARK_CAPTURE(order_large_case, m_1000, 1000);
BENCHMARK_CAPTURE(order_large_case, m_int32_max, INT32_MAX);
BENCHMARK_CAPTURE(order_cases, tiny, Shape::tiny, TINY_BATCH);
BENCHMARK_CAPTURE(order_cases, sizes_33_128, Shape::sizes_33_128, MID_BATCH);
BENCHMARK_CAPTURE(order_cases, sizes_0_1000, Shape::sizes_0_1000, MID_BATCH);
BENCHMARK_CAPTURE(order_cases, repetitive, Shape::repetitive, MID_BATCH);
BENCHMARK_CAPTURE(write_cases, large, Shape::large, 1);
BENCHMARK_CAPTURE(write_cases, tiny, Shape::tiny, TINY_BATCH);
BENCHMARK_CAPTURE(format_values, set_value_text_uniform, WithSetValueText{},
                  Spread::uniform);
BENCHMARK_CAPTURE(format_values, to_chars_uniform, WithToChars{},
                  Spread::uniform);
BENCHMARK_CAPTURE(format_values, set_value_text_every_length,
                  WithSetValueText{}, Spread::every_length);
BENCHMARK_CAPTURE(format_values, to_chars_every_length, WithToChars{},
                  Spread::every_length);

BENCHMARK_MAIN();
