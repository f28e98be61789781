#include "pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "case_bounds.hpp"
#include "pipeline_batches.hpp"
#include "pipeline_queue.hpp"
#include "reader.hpp"
#include "writer.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sched.h>
#endif

namespace {

// One being read into, one for each worker, and two put down that wait
// their turn to be written.
constexpr unsigned PIPELINE_BATCHES = MAX_WORKERS + 3;

using BatchQueue = Queue<Batch, PIPELINE_BATCHES>;
using BlockQueue = Queue<InputBlock, INPUT_BLOCKS>;

// Every batch is in one of these at a time, or held by the one thread that
// took it out: free batches wait to be read into; a batch read into goes to
// `work`, for a worker, and to the back of `in_order`, which keeps the
// batches not yet written in input order. Input blocks wait in
// `free_blocks` until the reading thread fills one, and go back there when
// their holders let go.
struct Pipeline {
  ByteSink sink;
  bool spin;  // every thread has a processor of its own
  BatchQueue free;
  BatchQueue work;
  BlockQueue free_blocks;
  std::mutex done_mutex;
  // Guarded by done_mutex.
  Batch* in_order[PIPELINE_BATCHES];
  unsigned order_head;
  unsigned order_size;
  bool writing;  // a thread is writing batches in turn
  bool write_failed;
  // The first failed write's error, after which output is dropped: the
  // writing thread's, and read by the reading thread once the workers have
  // ended, and as a hint through write_failed.
  int write_error;
};

Batch batches[PIPELINE_BATCHES];
InputBlock blocks[INPUT_BLOCKS];
Pipeline pipeline;
// The case loop's writer, for the cases it runs before the pipeline starts,
// or instead of it.
Writer loop_writer;

void let_go(Pipeline& line, InputBlock* block) {
  if (block->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    queue_push(line.free_blocks, block);
  }
}

void queue_in_order(Pipeline& line, Batch* batch) {
  const std::lock_guard<std::mutex> lock(line.done_mutex);
  line.in_order[(line.order_head + line.order_size) % PIPELINE_BATCHES] = batch;
  ++line.order_size;
}

// Marks `batch` done, and writes it if every batch before it is written.
// Then the thread writes on while the next batch in order is done, so that
// batches are written in input order, one thread at a time, by the thread
// that put down the last of them, and no thread waits for another.
void done_with(Pipeline& line, Batch* batch) {
  std::unique_lock<std::mutex> lock(line.done_mutex);
  batch->done = true;
  if (line.writing) return;
  line.writing = true;
  while (line.order_size != 0 && line.in_order[line.order_head]->done) {
    Batch* const next = line.in_order[line.order_head];
    line.order_head = (line.order_head + 1) % PIPELINE_BATCHES;
    --line.order_size;
    lock.unlock();
    if (line.write_error == 0) {
      line.write_error = write_all(line.sink, next->output, next->output_size);
    }
    batch_reset(*next);
    queue_push(line.free, next);
    lock.lock();
    line.write_failed = line.write_error != 0;
  }
  line.writing = false;
}

void work(Pipeline& line) {
  while (Batch* const batch = queue_pop(line.work, line.spin)) {
    put_batch(*batch);
    if (batch->block != nullptr) let_go(line, batch->block);
    done_with(line, batch);
  }
}

bool writes_failed(Pipeline& line) {
  const std::lock_guard<std::mutex> lock(line.done_mutex);
  return line.write_failed;
}

// The workers, started when the first batch is sent.
struct Threads {
  std::thread workers[MAX_WORKERS];
  unsigned count;
  bool started;
};

void start(Threads& threads, Pipeline& line, unsigned workers) {
  if (threads.started) return;
  threads.count = workers;
  for (unsigned w = 0; w < workers; ++w) {
    threads.workers[w] = std::thread(work, std::ref(line));
  }
  threads.started = true;
}

void stop(Threads& threads, Pipeline& line) {
  queue_close(line.work);
  for (unsigned w = 0; w < threads.count; ++w) threads.workers[w].join();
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

// Sends the batch read into on to the workers.
void send(Reading& reading) {
  Pipeline& line = reading.line;
  start(reading.threads, line, reading.workers);
  queue_in_order(line, reading.batch);
  queue_push(line.work, reading.batch);
  reading.batch = nullptr;
}

// Sends the batch read into on and takes a free one; false once a write
// has failed, when reading stops.
bool hand_on(Reading& reading) {
  Pipeline& line = reading.line;
  send(reading);
  if (writes_failed(line)) return false;
  reading.batch = queue_pop(line.free, line.spin);
  return true;
}

// A free block for the reading thread to read into, which it then holds.
InputBlock* next_block(Pipeline& line) {
  InputBlock* const block = queue_pop(line.free_blocks, line.spin);
  block->holders.store(1, std::memory_order_relaxed);
  block->size = 0;
  block->at_end = false;
  block->error_number = 0;
  read_start(*block)[0] = '\0';
  return block;
}

// The input from where the reading of whole cases stopped, for the case
// loop's reading: the rest of the bytes read into the block it stopped in,
// then the rest of the source, or the end or the error the source gave.
struct Rest {
  Pipeline* line;
  InputBlock* block;  // held, or nullptr once let go
  const char* at;
  const char* end;
  ByteSource source;
  bool at_end;
  int error_number;
};

Rest rest;

long read_rest(void* context, char* buffer, size_t capacity) {
  auto& left = *static_cast<Rest*>(context);
  if (left.at < left.end) {
    const size_t size =
        std::min(capacity, static_cast<size_t>(left.end - left.at));
    std::memcpy(buffer, left.at, size);
    left.at += size;
    return static_cast<long>(size);
  }
  if (left.block != nullptr) {
    let_go(*left.line, left.block);
    left.block = nullptr;
  }
  if (!left.at_end) {
    return left.source.read(left.source.context, buffer, capacity);
  }
  if (left.error_number == 0) return 0;
  errno = left.error_number;
  return -1;
}

enum class Chunked {
  ended,         // the terminating pair was read
  write_failed,  // a write failed, and reading stopped
  fall_back,     // the case loop's reading goes on from `rest`
};

// A pair that cannot be read whole from this many bytes in hand is not cut
// by their end: the reader must see why.
constexpr ptrdiff_t PAIR_MOST = 64;

// Reads whole cases from the input blocks, and for each only its pair and
// where its values lie, which the workers read: first from the bytes that
// `input` holds, then from `source`. Stops at the terminating pair,
// or at the first case that the counting of tokens cannot vouch for: a byte the
// reader would judge, a pair outside the limits, the input's end or error,
// or a case longer than a block can carry. Then `rest` holds the input
// from that case on, and `input` is made ready to read it where it lies in
// the input.
Chunked read_whole_cases(Reading& reading, ByteSource source,
                         InputBuffer& input) {
  Pipeline& line = reading.line;
  InputBlock* block = next_block(line);
  Batch* batch = reading.batch;
  // The bytes the case loop had in hand come first, as a case carried from
  // a block before would.
  const InputSpan& in_hand = input_span(input);
  const auto handed = static_cast<size_t>(in_hand.end - in_hand.begin);
  char* pos = read_start(*block) - handed;
  std::memcpy(pos, in_hand.begin, handed);
  // Where the block's bytes start in the input.
  SpanPlace place = place_moved(in_hand, in_hand.begin, pos);
  if (in_hand.last) {
    block->at_end = true;
    block->error_number = input.error_number;
  }
  char* filled = read_start(*block);
  // The place of `p` in the block, for bytes that move to `base`.
  const auto place_at = [&](char* p, char* base) {
    return place_moved(InputSpan{p, filled, block->at_end, &place}, p, base);
  };
  const size_t carry_most = reading.limits.input_bytes / 2;
  for (;;) {
    const InputSpan span{pos, filled, block->at_end, &place};
    int32_t pair[2];
    ValueText header[2];
    char* const pair_end = read_pair(span, pair, header);
    bool odd =
        pair_end == nullptr && (block->at_end || filled - pos > PAIR_MOST);
    if (pair_end != nullptr) {
      const int32_t count = pair[0];
      const int32_t modulus = pair[1];
      if (count == 0 && modulus == 0) {
        batch->ends = true;
        reading.batch = batch;
        let_go(line, block);
        return Chunked::ended;
      }
      odd =
          count < 0 || count > MAX_CASE_VALUES || (modulus == 0 && count >= 2);
      if (!odd && batch_fits(*batch, count, reading.limits)) {
        const CaseEnd ends =
            skip_values(pair_end, filled, block->at_end, count);
        if (ends.bounds == Bounds::found) {
          char* const values_end = const_cast<char*>(ends.end);
          // Its pair is the worker's to read again.
          batch_add(*batch, count, 0, nullptr, block, pos, values_end);
          ++reading.case_number;
          pos = values_end;
          continue;
        }
        odd = ends.bounds == Bounds::odd;
      } else if (!odd) {
        // The case goes into the next batch. A worker's reader may load the
        // padding's worth of bytes past a case's end, and none of them may
        // still be read into once the batch is out.
        const char* const last_end = batch->case_end[batch->cases - 1];
        while (filled - last_end < static_cast<ptrdiff_t>(READ_PADDING) &&
               !block->at_end && block->size < reading.limits.input_bytes) {
          filled = read_more(*block, source, reading.limits.input_bytes);
        }
        reading.batch = batch;
        if (!hand_on(reading)) {
          let_go(line, block);
          return Chunked::write_failed;
        }
        batch = reading.batch;
        continue;
      }
    }
    if (odd) break;
    // More bytes are needed to finish the case at `pos`.
    if (block->size < reading.limits.input_bytes) {
      filled = read_more(*block, source, reading.limits.input_bytes);
      continue;
    }
    // The block is full: the case goes on into the next, with its bytes
    // here.
    const auto kept = static_cast<size_t>(filled - pos);
    if (kept > carry_most) break;
    if (batch->cases != 0) {
      reading.batch = batch;
      if (!hand_on(reading)) {
        let_go(line, block);
        return Chunked::write_failed;
      }
      batch = reading.batch;
    }
    InputBlock* const next = next_block(line);
    char* const carried = read_start(*next) - kept;
    place = place_at(pos, carried);
    std::memcpy(carried, pos, kept);
    let_go(line, block);
    block = next;
    pos = carried;
    filled = read_start(*block);
  }
  // The case loop's reading takes over at `pos`.
  const SpanPlace at = place_at(pos, nullptr);
  rest = Rest{
      &line, block, pos, filled, source, block->at_end, block->error_number};
  buffer_init_at(input, ByteSource{read_rest, &rest}, at.base_offset,
                 at.lines_before, at.line_start);
  reading.batch = batch;
  return Chunked::fall_back;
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
    batch_add(*batch, count, modulus, header, nullptr, nullptr, nullptr);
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

uint64_t case_loop_bytes_for(uint64_t input_bytes) {
  // Measured crossovers: the pipeline on 4 CPUs took 1.07-1.28 times one
  // thread's time on inputs of 2 to 3.5 MB, and gained from about 5 MB on.
  constexpr uint64_t PIPELINE_LEAST_BYTES = uint64_t{4} << 20;
  // The cases of the first 64 KiB are a few hundred small ones, or one of
  // the largest.
  constexpr uint64_t SAMPLE_BYTES = uint64_t{64} << 10;
  if (input_bytes == UNKNOWN_SIZE) return FULL_BATCHES.case_loop_bytes;
  if (input_bytes < PIPELINE_LEAST_BYTES) return NEVER_PAUSE;
  return SAMPLE_BYTES;
}

unsigned workers_for(unsigned cpus, bool output_is_pipe) {
  // From three processors on, the reading thread has one of its own and
  // each worker another. On two, a second worker takes the time the
  // reading thread leaves while it waits on the system.
  if (cpus <= 1) return 0;
  if (cpus == 2) return 2;
  // The process that reads a pipe runs beside the workers. On four
  // processors, `cat IN | remsort | cat >OUT` on large took 0.89 to 0.95
  // of the time with two workers that with three, `remsort <IN | cat >OUT`
  // 0.90 and 0.96 (medians of 21 to 31 paired runs); with one worker, 1.27.
  if (output_is_pipe && cpus >= 4) --cpus;
  return std::min(cpus - 1, MAX_WORKERS);
}

uint64_t parsed_case_values_for(unsigned workers, unsigned cpus) {
  // Measured on two processors, the reading thread and two workers, against
  // finding the cases' ends (n = 11): cases of 5 values took 0.84 of the
  // time, of 20 values 0.90, of 40 values 1.02, and of 33 to 128 values
  // 1.12. On four processors tiny cases took 1.45 of the time.
  constexpr uint64_t PARSED_CASE_VALUES = 32;
  return workers + 1 > cpus ? PARSED_CASE_VALUES : 0;
}

// Cases of fewer values than this on average are read, ordered and written
// by the case loop alone: finding where each ends costs about what reading
// it does, and the threads would only wait on the reading thread. The
// cases that the case loop runs first decide.
constexpr uint64_t SHARED_CASE_VALUES = 4;

CaseOutcome run_pipeline(InputBuffer& input, ByteSink sink, unsigned workers,
                         BatchLimits limits) {
  // The case loop alone first, before any of the pipeline's memory is
  // touched, and to the end if its cases are small.
  CaseOutcome outcome{};
  CasesRun run{};
  writer_init(loop_writer, sink, false);
  if (limits.case_loop_bytes == NEVER_PAUSE)
    return run_cases(input, loop_writer);
  if (!run_cases_until(input, loop_writer, limits.case_loop_bytes, outcome,
                       run)) {
    return outcome;
  }
  if (run.values < SHARED_CASE_VALUES * run.cases) {
    return run_cases(input, loop_writer, run.cases + 1);
  }
  limits.values = std::clamp(limits.values, 1, BATCH_VALUES);
  limits.cases = std::clamp(limits.cases, 1, BATCH_CASES);
  limits.input_bytes = std::clamp(limits.input_bytes, size_t{1}, BLOCK_INPUT);
  Pipeline& line = pipeline;
  line.sink = sink;
  line.spin = workers + 1 <= usable_cpus();
  line.order_head = 0;
  line.order_size = 0;
  line.writing = false;
  line.write_error = 0;
  line.write_failed = false;
  queue_init(line.free);
  queue_init(line.work);
  queue_init(line.free_blocks);
  for (Batch& batch : batches) {
    batch_reset(batch);
    queue_push(line.free, &batch);
  }
  for (InputBlock& block : blocks) queue_push(line.free_blocks, &block);
  Reading reading{line,
                  Threads{},
                  std::clamp(workers, 1u, MAX_WORKERS),
                  limits,
                  queue_pop(line.free),
                  run.cases + 1};
  // Small cases may be read whole by this thread, as the case loop reads.
  const uint64_t parsed_values =
      std::min(limits.parsed_case_values, uint64_t{MAX_CASE_VALUES} + 1);
  const bool parsed = run.values < parsed_values * run.cases;
  const Chunked chunked = parsed
                              ? Chunked::fall_back
                              : read_whole_cases(reading, input.source, input);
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
    if (reading.batch != nullptr) send(reading);
    stop(reading.threads, line);
    write_error = line.write_error;
  }
  return write_error != 0 ? write_fault(write_error, reading.case_number)
                          : outcome;
}
