#include "pipeline.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "order.hpp"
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

// One being read into, one being written, and one waiting a worker.
constexpr unsigned PIPELINE_BATCHES = MAX_WORKERS + 3;

struct Batch {
  int32_t cases;
  int32_t values_used;
  bool ends;  // the closing line follows the batch's cases
  bool done;  // its lines are down; guarded by Pipeline::done_mutex
  size_t output_size;
  int32_t counts[BATCH_CASES];
  int32_t moduli[BATCH_CASES];
  ValueText headers[BATCH_CASES][2];
  int32_t values[BATCH_VALUES];
  ValueText texts[BATCH_VALUES];
  char output[BATCH_OUTPUT];
};

void batch_reset(Batch& batch) {
  batch.cases = 0;
  batch.values_used = 0;
  batch.ends = false;
  batch.done = false;
  batch.output_size = 0;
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
  char* out = batch.output;
  const int32_t* values = batch.values;
  const ValueText* texts = batch.texts;
  for (int32_t c = 0; c < batch.cases; ++c) {
    const int32_t count = batch.counts[c];
    order_case(values, count, batch.moduli[c], places);
    out = put_case(out, batch.headers[c], count, texts, places);
    values += count;
    texts += count;
  }
  if (batch.ends) {
    std::memcpy(out, "0 0\n", 4);
    out += 4;
  }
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
  return std::min(cpus - std::min(cpus, 1u), MAX_WORKERS);
}

CaseOutcome run_pipeline(InputBuffer& input, ByteSink sink, unsigned workers,
                         BatchLimits limits) {
  limits.values = std::clamp(limits.values, 1, BATCH_VALUES);
  limits.cases = std::clamp(limits.cases, 1, BATCH_CASES);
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
  Threads threads{};
  const unsigned worker_count = std::clamp(workers, 1u, MAX_WORKERS);

  Batch* batch = pop(line.free);
  CaseOutcome outcome{};
  uint64_t case_number = 1;
  for (;; ++case_number) {
    int32_t count = 0;
    int32_t modulus = 0;
    ValueText header[2];
    const Pair pair =
        read_case_pair(input, case_number, count, modulus, header, outcome);
    if (pair == Pair::fault) break;
    if (pair == Pair::terminating) {
      batch->ends = true;
      break;
    }
    if (!batch_fits(*batch, count, limits)) {
      if (!threads.started) start(threads, line, worker_count);
      push(line.work, batch);
      push(line.out, batch);
      if (writes_failed(line)) {
        batch = nullptr;
        break;
      }
      batch = pop(line.free);
    }
    if (!read_case_values(input, case_number, count,
                          batch->values + batch->values_used,
                          batch->texts + batch->values_used, outcome)) {
      break;
    }
    const int32_t c = batch->cases++;
    batch->counts[c] = count;
    batch->moduli[c] = modulus;
    batch->headers[c][0] = header[0];
    batch->headers[c][1] = header[1];
    batch->values_used += count;
  }

  int write_error = 0;
  if (!threads.started) {
    // The whole input fitted one batch: no thread was needed.
    put_batch(*batch);
    write_error = write_all(sink, batch->output, batch->output_size);
  } else {
    if (batch != nullptr) {
      push(line.work, batch);
      push(line.out, batch);
    }
    stop(threads, line);
    write_error = line.write_error;
  }
  return write_error != 0 ? write_fault(write_error, case_number) : outcome;
}
