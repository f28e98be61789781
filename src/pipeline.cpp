#include "pipeline.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "case_bounds.hpp"
#include "order.hpp"
#include "reader.hpp"
#include "writer.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sched.h>
#endif

namespace {

// A batch holds whole cases: at most this many values, which is three of
// the largest cases, and this many cases, which tiny cases fill first.
constexpr int32_t BATCH_VALUES = FULL_BATCHES.values;
constexpr int32_t BATCH_CASES = FULL_BATCHES.cases;
static_assert(BATCH_VALUES >= MAX_CASE_VALUES, "any case fits a batch");

// The lines of a batch's cases, the closing line and the room a record's
// copy may spill into.
constexpr size_t BATCH_OUTPUT = BATCH_CASES * case_text_bound(0) +
                                BATCH_VALUES * (MAX_VALUE_TEXT + 1) +
                                sizeof "0 0\n";

// The input bytes a batch holds for its workers to read.
constexpr size_t BATCH_INPUT = FULL_BATCHES.input_bytes;

// One being read into, one being written, and one waiting a worker.
constexpr unsigned PIPELINE_BATCHES = MAX_WORKERS + 3;

// A batch's cases come one of two ways. Mostly the reading thread only
// finds where each case's values lie in the batch's own input bytes, and the
// worker reads them; from a case that the reader must judge on, the reading
// thread reads the values itself, into `values` and `texts`.
struct Batch {
  int32_t cases;
  int32_t values_used;  // by all its cases
  int32_t parsed_used;  // in values and texts
  bool ends;            // the closing line follows the batch's cases
  bool done;            // its lines are down; guarded by Pipeline::done_mutex
  size_t output_size;
  size_t input_size;
  int32_t counts[BATCH_CASES];
  int32_t moduli[BATCH_CASES];
  ValueText headers[BATCH_CASES][2];
  // Where each case's values lie in `input`, or nullptr for a case whose
  // values the reading thread has read.
  char* values_at[BATCH_CASES];
  char* values_end[BATCH_CASES];
  int32_t values[BATCH_VALUES];
  ValueText texts[BATCH_VALUES];
  char output[BATCH_OUTPUT];
  // With room before and after that the reader may load, as in the input
  // buffer.
  char input[READ_LOOKBEHIND + BATCH_INPUT + READ_PADDING];
};

char* input_start(Batch& batch) { return batch.input + READ_LOOKBEHIND; }

void batch_reset(Batch& batch) {
  batch.cases = 0;
  batch.values_used = 0;
  batch.parsed_used = 0;
  batch.ends = false;
  batch.done = false;
  batch.output_size = 0;
  batch.input_size = 0;
}

// Reads case `c`, whose values the reading thread found but did not read,
// into values[0..count) and
// texts[0..count). The reading thread has counted its tokens and found
// every byte one the reader takes, so the read cannot fail.
void read_batch_case(Batch& batch, int32_t c, int32_t* values,
                     ValueText* texts) {
  // The reader asks where its bytes lie only on a fault, which counted
  // bytes do not hold.
  const SpanPlace place{input_start(batch), 0, 0, 0, nullptr, 0};
  const InputSpan span{batch.values_at[c], batch.values_end[c], true, &place};
  ReadFault fault;
  read_values(span, values, texts, batch.counts[c], fault);
}

// Whether a case of `count` values goes into `batch` as `limits` allow: a
// batch with no case yet takes any case.
bool batch_fits(const Batch& batch, int32_t count, BatchLimits limits) {
  if (batch.cases == 0) return true;
  return batch.cases < limits.cases &&
         batch.values_used + count <= limits.values;
}

// Orders the batch's cases and puts down their lines: the case loop's own
// per-case code, on whichever thread holds the batch.
void put_batch(Batch& batch) {
  static thread_local uint16_t places[MAX_CASE_VALUES];
  static thread_local int32_t case_values[MAX_CASE_VALUES];
  static thread_local ValueText case_texts[MAX_CASE_VALUES];
  char* out = batch.output;
  const int32_t* parsed_values = batch.values;
  const ValueText* parsed_texts = batch.texts;
  for (int32_t c = 0; c < batch.cases; ++c) {
    const int32_t count = batch.counts[c];
    const int32_t* values = parsed_values;
    const ValueText* texts = parsed_texts;
    if (batch.values_at[c] == nullptr) {
      parsed_values += count;
      parsed_texts += count;
    } else {
      read_batch_case(batch, c, case_values, case_texts);
      values = case_values;
      texts = case_texts;
    }
    order_case(values, count, batch.moduli[c], places);
    out = put_case(out, batch.headers[c], count, texts, places);
  }
  if (batch.ends) out = put_end(out);
  batch.output_size = static_cast<size_t>(out - batch.output);
}

// A bounded queue of batches, first in first out; pop() waits for one and
// returns nullptr once the queue is closed and empty.
struct BatchQueue {
  Batch* slots[PIPELINE_BATCHES];
  unsigned head;
  unsigned size;
  bool closed;
  std::mutex mutex;
  std::condition_variable changed;
};

void push(BatchQueue& queue, Batch* batch) {
  {
    const std::lock_guard<std::mutex> lock(queue.mutex);
    queue.slots[(queue.head + queue.size) % PIPELINE_BATCHES] = batch;
    ++queue.size;
  }
  queue.changed.notify_one();
}

Batch* pop(BatchQueue& queue) {
  std::unique_lock<std::mutex> lock(queue.mutex);
  queue.changed.wait(lock,
                     [&queue] { return queue.size != 0 || queue.closed; });
  if (queue.size == 0) return nullptr;
  Batch* const batch = queue.slots[queue.head];
  queue.head = (queue.head + 1) % PIPELINE_BATCHES;
  --queue.size;
  return batch;
}

void close(BatchQueue& queue) {
  {
    const std::lock_guard<std::mutex> lock(queue.mutex);
    queue.closed = true;
  }
  queue.changed.notify_all();
}

void queue_init(BatchQueue& queue) {
  queue.head = 0;
  queue.size = 0;
  queue.closed = false;
}

// Every batch is in one of these at a time, or held by the one thread that
// took it out: free batches wait to be read into; a batch read into goes to
// both `work`, for a worker, and `out`, which the writer takes in input
// order and waits on until the batch is done.
struct Pipeline {
  ByteSink sink;
  BatchQueue free;
  BatchQueue work;
  BatchQueue out;
  std::mutex done_mutex;
  std::condition_variable done_changed;
  // The writer's: the first failed write's error, after which output is
  // dropped. Read by the reading thread only once the writer has ended,
  // and as a hint through write_failed.
  int write_error;
  bool write_failed;  // guarded by done_mutex
};

Batch batches[PIPELINE_BATCHES];
Pipeline pipeline;

void work(Pipeline& line) {
  while (Batch* const batch = pop(line.work)) {
    put_batch(*batch);
    {
      const std::lock_guard<std::mutex> lock(line.done_mutex);
      batch->done = true;
    }
    line.done_changed.notify_all();
  }
}

void write_out(Pipeline& line) {
  while (Batch* const batch = pop(line.out)) {
    {
      std::unique_lock<std::mutex> lock(line.done_mutex);
      line.done_changed.wait(lock, [batch] { return batch->done; });
    }
    if (line.write_error == 0) {
      line.write_error =
          write_all(line.sink, batch->output, batch->output_size);
      if (line.write_error != 0) {
        const std::lock_guard<std::mutex> lock(line.done_mutex);
        line.write_failed = true;
      }
    }
    batch_reset(*batch);
    push(line.free, batch);
  }
}

bool writes_failed(Pipeline& line) {
  const std::lock_guard<std::mutex> lock(line.done_mutex);
  return line.write_failed;
}

// The threads, started when the first batch is full.
struct Threads {
  std::thread workers[MAX_WORKERS];
  unsigned count;
  std::thread writer;
  bool started;
};

void start(Threads& threads, Pipeline& line, unsigned workers) {
  threads.count = workers;
  for (unsigned w = 0; w < workers; ++w) {
    threads.workers[w] = std::thread(work, std::ref(line));
  }
  threads.writer = std::thread(write_out, std::ref(line));
  threads.started = true;
}

void stop(Threads& threads, Pipeline& line) {
  close(line.work);
  close(line.out);
  for (unsigned w = 0; w < threads.count; ++w) threads.workers[w].join();
  threads.writer.join();
}

CaseOutcome write_fault(int error_number, uint64_t case_number) {
  CaseOutcome outcome{};
  outcome.fault = Fault::write_error;
  outcome.case_number = case_number;
  outcome.error_number = error_number;
  return outcome;
}

// The reading thread's part.
struct Reading {
  Pipeline& line;
  Threads threads;
  unsigned workers;
  BatchLimits limits;
  Batch* batch;  // the batch being read into, or nullptr after a failed write
  uint64_t case_number;
};

// Hands the batch read into on to the workers and the writer, and takes a
// free one; false once a write has failed, when reading stops.
bool hand_on(Reading& reading) {
  Pipeline& line = reading.line;
  if (!reading.threads.started) start(reading.threads, line, reading.workers);
  push(line.work, reading.batch);
  push(line.out, reading.batch);
  reading.batch = nullptr;
  if (writes_failed(line)) return false;
  reading.batch = pop(line.free);
  return true;
}

// The bytes that the reading of whole cases stopped at, handed to the case
// loop's reading: they come first, then the rest of the source, and then
// the error the source gave, if it gave one.
struct Rest {
  char bytes[BATCH_INPUT];
  size_t size;
  size_t at;
  ByteSource source;
  bool at_end;
  int error_number;
};

Rest rest;

long read_rest(void* context, char* buffer, size_t capacity) {
  auto& left = *static_cast<Rest*>(context);
  if (left.at < left.size) {
    const size_t size = std::min(capacity, left.size - left.at);
    std::memcpy(buffer, left.bytes + left.at, size);
    left.at += size;
    return static_cast<long>(size);
  }
  if (!left.at_end)
    return left.source.read(left.source.context, buffer, capacity);
  if (left.error_number == 0) return 0;
  errno = left.error_number;
  return -1;
}

enum class Chunked {
  ended,         // the terminating pair was read
  write_failed,  // a write failed, and reading stopped
  fall_back,     // the case loop's reading goes on from `rest`
  alone,         // the case loop goes on from `rest`, on this thread alone
};

// Cases of fewer values than this on average are read, ordered and written
// on the reading thread alone: finding where each ends costs about what
// reading it does, and the threads would only wait on it. The first batch
// decides.
constexpr int32_t SHARED_CASE_VALUES = 4;

bool cases_too_small(const Reading& reading, const Batch& batch) {
  return !reading.threads.started &&
         batch.values_used < SHARED_CASE_VALUES * batch.cases;
}

// A pair that cannot be read whole from this many bytes in hand is not cut
// by their end: the reader must see why.
constexpr ptrdiff_t PAIR_MOST = 64;

// Reads whole cases from `source` into the batches' own input bytes, and
// for each only its pair and where its values lie, which the workers read.
// Stops at the terminating pair, or at the first case that the counting of
// tokens cannot vouch for: a byte the reader would judge, a pair outside the
// limits, the input's end or error, or a case larger than a batch's input.
// Then the bytes from that case on go to `rest`, and `input` is made ready
// to read them where they lie in the input.
Chunked read_whole_cases(Reading& reading, ByteSource source,
                         InputBuffer& input) {
  Batch* batch = reading.batch;
  char* pos = input_start(*batch);
  char* filled = pos;
  bool at_end = false;
  int error_number = 0;
  // Where the batch's input starts in the input.
  SpanPlace place{input_start(*batch), 0, 0, 0, nullptr, 0};
  // The place of `p` in the batch's input, for bytes that move on.
  const auto place_at = [&](char* p, char* base) {
    const InputSpan span{p, filled, at_end, &place};
    const TextPosition at = position_of(span, p);
    const uint64_t offset =
        place.base_offset + static_cast<uint64_t>(p - place.base);
    return SpanPlace{base,    offset, at.line - 1, offset - (at.column - 1),
                     nullptr, 0};
  };
  bool alone = false;
  for (;;) {
    *filled = '\0';
    const InputSpan span{pos, filled, at_end, &place};
    int32_t pair[2];
    ValueText header[2];
    char* const pair_end = read_pair(span, pair, header);
    bool odd = pair_end == nullptr && (at_end || filled - pos > PAIR_MOST);
    if (pair_end != nullptr) {
      const int32_t count = pair[0];
      const int32_t modulus = pair[1];
      if (count == 0 && modulus == 0) {
        batch->ends = true;
        reading.batch = batch;
        return Chunked::ended;
      }
      odd =
          count < 0 || count > MAX_CASE_VALUES || (modulus == 0 && count >= 2);
      if (!odd && batch_fits(*batch, count, reading.limits)) {
        const CaseEnd ends = skip_values(pair_end, filled, at_end, count);
        if (ends.bounds == Bounds::found) {
          const int32_t c = batch->cases++;
          batch->counts[c] = count;
          batch->moduli[c] = modulus;
          batch->headers[c][0] = header[0];
          batch->headers[c][1] = header[1];
          batch->values_at[c] = pair_end;
          batch->values_end[c] = const_cast<char*>(ends.end);
          batch->values_used += count;
          pos = const_cast<char*>(ends.end);
          ++reading.case_number;
          continue;
        }
        odd = ends.bounds == Bounds::odd;
      } else if (!odd) {
        // The case goes into the next batch, with the bytes from it on.
        if (cases_too_small(reading, *batch)) {
          alone = true;
          break;
        }
        reading.batch = batch;
        if (!hand_on(reading)) return Chunked::write_failed;
        batch = reading.batch;
        const auto kept = static_cast<size_t>(filled - pos);
        place = place_at(pos, input_start(*batch));
        std::memcpy(input_start(*batch), pos, kept);
        pos = input_start(*batch);
        filled = pos + kept;
        continue;
      }
    }
    if (odd) break;
    // More bytes are needed to finish the case at `pos`.
    char* const input_end = input_start(*batch) + reading.limits.input_bytes;
    if (filled == input_end) {
      if (pos == input_start(*batch)) break;  // a case larger than a batch
      const auto kept = static_cast<size_t>(filled - pos);
      if (batch->cases == 0) {
        place = place_at(pos, input_start(*batch));
        std::memmove(input_start(*batch), pos, kept);
      } else if (cases_too_small(reading, *batch)) {
        alone = true;
        break;
      } else {
        reading.batch = batch;
        if (!hand_on(reading)) return Chunked::write_failed;
        batch = reading.batch;
        place = place_at(pos, input_start(*batch));
        std::memcpy(input_start(*batch), pos, kept);
      }
      pos = input_start(*batch);
      filled = pos + kept;
    }
    // Reads of a block at a time keep what moves on with a case that does
    // not fit the batch short.
    const auto room = std::min(
        READ_BLOCK, static_cast<size_t>(input_start(*batch) +
                                        reading.limits.input_bytes - filled));
    const long got = source.read(source.context, filled, room);
    if (got > 0) {
      filled += got;
    } else {
      at_end = true;
      if (got < 0) error_number = errno != 0 ? errno : EIO;
    }
  }
  // The case loop's reading takes over at `pos`.
  const SpanPlace at = place_at(pos, nullptr);
  rest.size = static_cast<size_t>(filled - pos);
  std::memcpy(rest.bytes, pos, rest.size);
  rest.at = 0;
  rest.source = source;
  rest.at_end = at_end;
  rest.error_number = error_number;
  buffer_init_at(input, ByteSource{read_rest, &rest}, at.base_offset,
                 at.lines_before, at.line_start);
  reading.batch = batch;
  return alone ? Chunked::alone : Chunked::fall_back;
}

// Reads the rest of the input as the case loop does, each case's values into
// the batch itself.
CaseOutcome read_parsed_cases(Reading& reading, InputBuffer& input) {
  Batch* batch = reading.batch;
  CaseOutcome outcome{};
  for (;; ++reading.case_number) {
    int32_t count = 0;
    int32_t modulus = 0;
    ValueText header[2];
    const Pair pair = read_case_pair(input, reading.case_number, count, modulus,
                                     header, outcome);
    if (pair == Pair::fault) break;
    if (pair == Pair::terminating) {
      batch->ends = true;
      break;
    }
    if (!batch_fits(*batch, count, reading.limits)) {
      reading.batch = batch;
      if (!hand_on(reading)) return outcome;
      batch = reading.batch;
    }
    if (!read_case_values(input, reading.case_number, count,
                          batch->values + batch->parsed_used,
                          batch->texts + batch->parsed_used, outcome)) {
      break;
    }
    const int32_t c = batch->cases++;
    batch->counts[c] = count;
    batch->moduli[c] = modulus;
    batch->headers[c][0] = header[0];
    batch->headers[c][1] = header[1];
    batch->values_at[c] = nullptr;
    batch->values_used += count;
    batch->parsed_used += count;
  }
  reading.batch = batch;
  return outcome;
}

}  // namespace

unsigned usable_cpus() {
#ifdef _WIN32
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0) {
    return 1;
  }
  unsigned count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return std::max(count, 1u);
#else
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
#endif
}

unsigned workers_for(unsigned cpus) {
  // The reading thread and the writer leave a processor of their own to
  // the workers from three processors on. On two, where they mostly wait
  // on the system, a second worker takes the time they leave.
  if (cpus <= 1) return 0;
  if (cpus == 2) return 2;
  return std::min(cpus - 1, MAX_WORKERS);
}

CaseOutcome run_pipeline(InputBuffer& input, ByteSink sink, unsigned workers,
                         BatchLimits limits) {
  limits.values = std::clamp(limits.values, 1, BATCH_VALUES);
  limits.cases = std::clamp(limits.cases, 1, BATCH_CASES);
  limits.input_bytes = std::clamp(limits.input_bytes, size_t{1}, BATCH_INPUT);
  Pipeline& line = pipeline;
  line.sink = sink;
  line.write_error = 0;
  line.write_failed = false;
  queue_init(line.free);
  queue_init(line.work);
  queue_init(line.out);
  for (Batch& batch : batches) {
    batch_reset(batch);
    push(line.free, &batch);
  }
  Reading reading{line,   Threads{},      std::clamp(workers, 1u, MAX_WORKERS),
                  limits, pop(line.free), 1};
  CaseOutcome outcome{};
  const Chunked chunked = read_whole_cases(reading, input.source, input);
  if (chunked == Chunked::alone) {
    Batch& first = *reading.batch;
    put_batch(first);
    const int error = write_all(sink, first.output, first.output_size);
    if (error != 0) return write_fault(error, reading.case_number);
    static Writer writer;
    writer_init(writer, sink, false);
    return run_cases(input, writer, reading.case_number);
  }
  if (chunked == Chunked::fall_back) {
    outcome = read_parsed_cases(reading, input);
  }

  int write_error = 0;
  if (!reading.threads.started) {
    // The whole input fitted one batch: no thread was needed.
    put_batch(*reading.batch);
    write_error =
        write_all(sink, reading.batch->output, reading.batch->output_size);
  } else {
    if (reading.batch != nullptr) {
      push(line.work, reading.batch);
      push(line.out, reading.batch);
    }
    stop(reading.threads, line);
    write_error = line.write_error;
  }
  return write_error != 0 ? write_fault(write_error, reading.case_number)
                          : outcome;
}
