#include "pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "case_bounds.hpp"
#include "pipeline_batches.hpp"
#include "pipeline_queue.hpp"
#include "pipeline_walk.hpp"
#include "reader.hpp"
#include "writer.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

namespace {

// One being read into, one for each worker, and two put down that wait
// their turn to be written.
constexpr unsigned FOUND_BATCHES = MAX_WORKERS + 3;
// A segment is a few dozen microseconds of work and touches little of its
// batch, so more are kept in flight, that the others go on while a worker
// is held up.
constexpr unsigned PIPELINE_BATCHES = 16;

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
  // A thread of its own writes the batches (BatchLimits::writer_thread),
  // woken by `next_done` when the next batch in order is done, and ending
  // once `workers_ended`.
  bool writer_thread;
  std::condition_variable next_done;
  bool workers_ended;
  BatchQueue free;
  BatchQueue work;
  BlockQueue free_blocks;
  Baton baton;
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

// Whether the next batch in input order is done; the caller holds
// done_mutex.
bool next_is_done(const Pipeline& line) {
  return line.order_size != 0 && line.in_order[line.order_head]->done;
}

// Writes the batches in input order while the next is done, freeing each;
// the caller holds done_mutex through `lock`, which is let go while a
// batch is written.
void write_done_batches(Pipeline& line, std::unique_lock<std::mutex>& lock) {
  while (next_is_done(line)) {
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
}

// Marks `batch` done, and writes it if every batch before it is written.
// Then the thread writes on while the next batch in order is done, so that
// batches are written in input order, one thread at a time, by the thread
// that put down the last of them, and no thread waits for another. With a
// writing thread of its own, that thread is woken instead.
void done_with(Pipeline& line, Batch* batch) {
  std::unique_lock<std::mutex> lock(line.done_mutex);
  batch->done = true;
  if (line.writer_thread) {
    const bool next = next_is_done(line);
    lock.unlock();
    if (next) line.next_done.notify_one();
    return;
  }
  if (line.writing) return;
  line.writing = true;
  write_done_batches(line, lock);
  line.writing = false;
}

// The writing thread of its own: writes the batches in input order as each
// is done, until the workers have ended and every batch is written.
void write_in_turn(Pipeline& line) {
  std::unique_lock<std::mutex> lock(line.done_mutex);
  for (;;) {
    line.next_done.wait(
        lock, [&line] { return next_is_done(line) || line.workers_ended; });
    // Once the workers have ended, every batch sent is done.
    if (!next_is_done(line)) return;
    write_done_batches(line, lock);
  }
}

// A worker's part in reading by segments: reads the segment, walks it in
// its turn, and puts down the cases that end in it, unless the walk ended
// before it.
void read_and_walk(Pipeline& line, Batch* seg) {
  read_segment(*seg);
  Baton& baton = line.baton;
  wait_turn(baton, line.spin, seg->sequence);
  bool put = false;
  if (baton.stopped.load(std::memory_order_relaxed) == Step::go_on) {
    const Step step = walk_segment(baton, *seg);
    baton.stopped.store(step, std::memory_order_relaxed);
    // Every segment before the block is read: the reading thread may
    // read into it again once it has let it go.
    baton.start_block.store(baton.walk.start_block, std::memory_order_release);
    put = seg->cases != 0 || seg->ends;
    if (put) queue_in_order(line, seg);
  }
  pass_turn(baton, seg->sequence + 1);
  if (!put) {
    batch_reset(*seg);
    queue_push(line.free, seg);
    return;
  }
  put_batch(*seg);
  done_with(line, seg);
}

// Where the threads outnumber the processors, a worker that the reading
// thread woke took the reading thread's processor from it, and the reading
// thread waited there while the other processor idled (under perf sched,
// tiny on two CPUs: the reading thread preempted in 50 of the 54 times it
// stopped, and a processor idle 0.38 ms in every 0.63 ms). A thread of the
// batch policy takes no processor from a running thread when it wakes. A
// policy the user chose for the process (idle, real-time) is kept.
void give_way_on_waking() {
#ifdef SCHED_BATCH
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 &&
      policy == SCHED_OTHER) {
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
  }
#endif
}

void work(Pipeline& line) {
  if (!line.spin) give_way_on_waking();
  while (Batch* const batch = queue_pop(line.work, line.spin)) {
    if (batch->to_read) {
      read_and_walk(line, batch);
      continue;
    }
    put_batch(*batch);
    if (batch->block != nullptr) let_go(line, batch->block);
    done_with(line, batch);
  }
}

bool writes_failed(Pipeline& line) {
  const std::lock_guard<std::mutex> lock(line.done_mutex);
  return line.write_failed;
}

// The workers, and the writing thread where there is one, started when the
// first batch is sent.
struct Threads {
  std::thread workers[MAX_WORKERS];
  std::thread writer;
  unsigned count;
  bool started;
};

void start(Threads& threads, Pipeline& line, unsigned workers) {
  if (threads.started) return;
  threads.count = workers;
  for (unsigned w = 0; w < workers; ++w) {
    threads.workers[w] = std::thread(work, std::ref(line));
  }
  if (line.writer_thread) {
    threads.writer = std::thread(write_in_turn, std::ref(line));
  }
  threads.started = true;
}

void stop(Threads& threads, Pipeline& line) {
  queue_close(line.work);
  for (unsigned w = 0; w < threads.count; ++w) threads.workers[w].join();
  if (!line.writer_thread) return;
  {
    const std::lock_guard<std::mutex> lock(line.done_mutex);
    line.workers_ended = true;
  }
  line.next_done.notify_one();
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
// Bytes of a block that the reading thread holds, from `at` to `end`; it is
// let go once they are read.
struct RestPart {
  InputBlock* block;
  const char* at;
  const char* end;
};

struct Rest {
  Pipeline* line;
  // The blocks the rest begins in, in input order: one, or when the
  // workers read segments, those the reading thread held.
  RestPart parts[INPUT_BLOCKS];
  unsigned part;
  unsigned parts_count;
  ByteSource source;
  bool at_end;
  int error_number;
};

Rest rest;

// The rest with no blocks yet, the source going on after `last`.
Rest rest_after(Pipeline& line, ByteSource source, const InputBlock& last) {
  Rest after{};
  after.line = &line;
  after.source = source;
  after.at_end = last.at_end;
  after.error_number = last.error_number;
  return after;
}

long read_rest(void* context, char* buffer, size_t capacity) {
  auto& left = *static_cast<Rest*>(context);
  for (; left.part < left.parts_count; ++left.part) {
    RestPart& part = left.parts[left.part];
    if (part.at < part.end) {
      const size_t size =
          std::min(capacity, static_cast<size_t>(part.end - part.at));
      std::memcpy(buffer, part.at, size);
      part.at += size;
      return static_cast<long>(size);
    }
    let_go(*left.line, part.block);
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

// A free block for the reading of whole cases to start in, holding first
// the bytes the case loop had in hand, as a case carried from a block
// before would: they start at `begin`, and `place` is where they lie in the
// input.
InputBlock* first_block(Pipeline& line, const InputBuffer& input, char*& begin,
                        SpanPlace& place) {
  InputBlock* const block = next_block(line);
  const InputSpan& in_hand = input_span(input);
  const auto handed = static_cast<size_t>(in_hand.end - in_hand.begin);
  begin = read_start(*block) - handed;
  std::memcpy(begin, in_hand.begin, handed);
  place = place_moved(in_hand, in_hand.begin, begin);
  if (in_hand.last) {
    block->at_end = true;
    block->error_number = input.error_number;
  }
  return block;
}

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
  Batch* batch = reading.batch;
  char* pos = nullptr;
  SpanPlace place{};
  InputBlock* block = first_block(line, input, pos, place);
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
      odd = pair_odd(count, modulus);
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
  rest = rest_after(line, source, *block);
  rest.parts[rest.parts_count++] = RestPart{block, pos, filled};
  buffer_init_at(input, ByteSource{read_rest, &rest}, at.base_offset,
                 at.lines_before, at.line_start);
  reading.batch = batch;
  return Chunked::fall_back;
}

// Reading by segments. Where cases are small, finding where each ends costs
// the reading thread about what reading it does, so the workers read the
// tokens instead: the reading thread only cuts the blocks into segments;
// a worker reads a segment's tokens, then in the segment's turn walks the
// cases through them (see read_and_walk), putting each into the batch of
// the segment it ends in, and puts that batch down.
//
// The reading thread holds every block from the one the walk's case starts
// in, so that where the walk meets anything but whole cases and the
// terminating pair (a token the reader does not take, a pair outside the
// limits), or the reading does (the input's end or error, a token too long
// for a segment, a case that runs on past the blocks it may hold), the
// case loop's reading takes over at that case's first byte, and sees
// why.

// A block that the reading thread holds while it reads by segments: its
// bytes from `place.base` to `end` lie in the input where `place` says.
struct HeldBlock {
  InputBlock* block;
  SpanPlace place;
  char* end;
};

struct Segments {
  Reading* reading;
  HeldBlock held[INPUT_BLOCKS];  // in input order
  unsigned held_count;
  uint64_t sent;  // segments sent to the workers
};

Segments segments;

void hold(Segments& segs, InputBlock* block, const SpanPlace& place) {
  segs.held[segs.held_count++] = HeldBlock{block, place, nullptr};
}

// Lets go of the blocks before the one the walk's case starts in.
void let_go_behind(Segments& segs) {
  Pipeline& line = segs.reading->line;
  const InputBlock* const start =
      line.baton.start_block.load(std::memory_order_acquire);
  unsigned behind = 0;
  while (behind + 1 < segs.held_count && segs.held[behind].block != start) {
    let_go(line, segs.held[behind++].block);
  }
  if (behind == 0) return;
  segs.held_count -= behind;
  std::memmove(segs.held, segs.held + behind,
               segs.held_count * sizeof segs.held[0]);
}

// Whether the walk has ended, as far as the reading thread can tell.
bool walk_stopped(Pipeline& line) {
  return line.baton.stopped.load(std::memory_order_relaxed) != Step::go_on;
}

// Sends the segment from `begin` to `end` of `block` to the workers in a
// free batch; false once a write has failed.
bool send_segment(Segments& segs, InputBlock* block, char* begin, char* end) {
  Reading& reading = *segs.reading;
  Pipeline& line = reading.line;
  if (writes_failed(line)) return false;
  Batch* const seg = queue_pop(line.free, line.spin);
  seg->to_read = true;
  seg->sequence = segs.sent++;
  seg->segment_block = block;
  seg->segment_begin = begin;
  seg->segment_end = end;
  start(reading.threads, line, reading.workers);
  queue_push(line.work, seg);
  return true;
}

// Ends the reading by segments once every segment sent is walked: as the
// walk ended, or where it stands, on a failed write or where the reading
// stopped. On a fall back, the case loop's reading is made ready at the
// walk's case.
Chunked end_segments(Segments& segs, bool write_failed, ByteSource source,
                     InputBuffer& input) {
  Reading& reading = *segs.reading;
  Pipeline& line = reading.line;
  Baton& baton = line.baton;
  wait_turn(baton, false, segs.sent);
  reading.case_number = baton.case_number;
  if (write_failed ||
      baton.stopped.load(std::memory_order_relaxed) == Step::ended) {
    for (unsigned h = 0; h < segs.held_count; ++h) {
      let_go(line, segs.held[h].block);
    }
    return write_failed ? Chunked::write_failed : Chunked::ended;
  }
  const Walk& walk = baton.walk;
  unsigned h = 0;
  while (segs.held[h].block != walk.start_block) {
    let_go(line, segs.held[h++].block);
  }
  char* const at =
      after_tokens(walk.start_at, walk.start_end, walk.start_tokens);
  const HeldBlock& first = segs.held[h];
  const SpanPlace place =
      place_moved(InputSpan{at, first.end, false, &first.place}, at, nullptr);
  rest = rest_after(line, source, *segs.held[segs.held_count - 1].block);
  for (unsigned b = h; b < segs.held_count; ++b) {
    const HeldBlock& held = segs.held[b];
    rest.parts[rest.parts_count++] =
        RestPart{held.block, b == h ? at : held.place.base, held.end};
  }
  buffer_init_at(input, ByteSource{read_rest, &rest}, place.base_offset,
                 place.lines_before, place.line_start);
  // Batches of whole cases are large: as many as for found cases go on.
  for (unsigned b = FOUND_BATCHES; b < PIPELINE_BATCHES; ++b) {
    queue_pop(line.free, line.spin);
  }
  reading.batch = queue_pop(line.free, line.spin);
  return Chunked::fall_back;
}

// Reads whole cases as read_whole_cases does, the workers reading their
// tokens by segments and walking them, until the terminating pair, a
// failed write, or anything but whole cases.
Chunked read_segments(Reading& reading, ByteSource source, InputBuffer& input) {
  Pipeline& line = reading.line;
  Segments& segs = segments;
  segs.reading = &reading;
  segs.held_count = 0;
  segs.sent = 0;
  // The batch the reading thread was handed is a segment's like the rest.
  batch_reset(*reading.batch);
  queue_push(line.free, reading.batch);
  reading.batch = nullptr;
  char* cut = nullptr;
  SpanPlace first_place{};
  InputBlock* block = first_block(line, input, cut, first_place);
  hold(segs, block, first_place);
  Baton& baton = line.baton;
  baton.turn.store(0, std::memory_order_relaxed);
  baton.walk = Walk{};
  baton.walk.start_block = block;
  baton.walk.start_at = cut;
  baton.walk.start_end = cut;
  baton.case_number = reading.case_number;
  baton.stopped.store(Step::go_on, std::memory_order_relaxed);
  baton.start_block.store(block, std::memory_order_relaxed);
  char* filled = read_start(*block);
  const size_t block_most = reading.limits.input_bytes;
  // Several segments to a block, so that the workers share each.
  const size_t segment_most =
      std::clamp(block_most / 8, size_t{1}, SEGMENT_MOST / 2);
  bool write_failed = false;
  for (;;) {
    const bool ends_whole = block->at_end && block->error_number == 0;
    const bool more_coming = !block->at_end && block->size < block_most;
    bool too_long = false;
    while (char* const end = segment_end(cut, filled, segment_most, ends_whole,
                                         more_coming, too_long)) {
      if (!send_segment(segs, block, cut, end)) {
        write_failed = true;
        break;
      }
      cut = end;
    }
    if (write_failed || too_long || block->at_end || walk_stopped(line)) {
      break;
    }
    if (more_coming) {
      filled = read_more(*block, source, block_most);
      continue;
    }
    // The block is full: the bytes not yet cut go on at the front of the
    // next, once the walk lets a block go.
    segs.held[segs.held_count - 1].end = cut;
    let_go_behind(segs);
    if (segs.held_count == INPUT_BLOCKS) {
      wait_turn(baton, false, segs.sent);
      let_go_behind(segs);
      if (segs.held_count == INPUT_BLOCKS) break;
    }
    const HeldBlock& newest = segs.held[segs.held_count - 1];
    const auto kept = static_cast<size_t>(filled - cut);
    InputBlock* const next = next_block(line);
    char* const carried = read_start(*next) - kept;
    const SpanPlace place =
        place_moved(InputSpan{cut, filled, false, &newest.place}, cut, carried);
    std::memcpy(carried, cut, kept);
    hold(segs, next, place);
    block = next;
    cut = carried;
    filled = read_start(*block);
  }
  segs.held[segs.held_count - 1].end = filled;
  return end_segments(segs, write_failed, source, input);
}

// Reads the rest of the input as the case loop does, into the batch itself:
// the cases that lie whole in the bytes in hand RUN_TOKENS tokens at a
// time, pairs and values alike, and any other case as the case loop reads
// it, from its first byte.
CaseOutcome read_parsed_cases(Reading& reading, InputBuffer& input) {
  Batch* batch = reading.batch;
  CaseOutcome outcome{};
  // Tokens read after the batch's last case, which begin the next.
  int32_t pending = 0;
  for (;;) {
    const int32_t first = batch->parsed_used;
    const int32_t at = first + pending;
    const int32_t room = std::min(BATCH_VALUES - at, RUN_TOKENS);
    batch_prefetch_run(*batch, at, room);
    ReadFault fault;
    const ValuesRead read = read_values(input_span(input), batch->values + at,
                                        batch->texts + at, room, fault);
    consume_to(input, read.next);
    const CasesTaken taken =
        take_whole_cases(*batch, first, at + read.done, reading.limits);
    reading.case_number += static_cast<uint64_t>(taken.cases);
    batch->parsed_used = first + taken.tokens;
    pending = at + read.done - batch->parsed_used;
    if (taken.end == CasesEnd::ended) {
      batch->ends = true;
      break;
    }
    // The run stopped only for want of tokens: more may follow in hand.
    const bool runs_on =
        taken.end == CasesEnd::more && read.status == ReadStatus::ok;
    if (runs_on && batch->parsed_used + pending < BATCH_VALUES) continue;
    // The case the tokens left begin is read again from its first byte.
    consume_to(input, integers_back(input_span(input).begin, pending));
    pending = 0;
    if (taken.end == CasesEnd::full || (runs_on && batch->cases != 0)) {
      reading.batch = batch;
      if (!hand_on(reading)) return outcome;
      batch = reading.batch;
      continue;
    }
    // A case that the bytes in hand cut, or whose pair or values the case
    // loop's reading must judge.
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
    ++reading.case_number;
  }
  reading.batch = batch;
  return outcome;
}

// Whether the cases that the case loop ran alone average fewer than
// `values` values, which all do when it is more than a case holds.
bool average_below(const CasesRun& run, uint64_t values) {
  return values > uint64_t{MAX_CASE_VALUES} || run.values < values * run.cases;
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

uint64_t segment_case_values_for(unsigned workers, unsigned cpus) {
  // Measured on four processors against finding the cases' ends (medians
  // of 15 to 21 paired runs): cases of 1 value took 0.53 of the time (the
  // case loop alone, before), of 2 values 0.44, of 8 values 0.84, of 12
  // values 0.98, tiny 0.91; by segments, cases of 16, 32 and 48 values took
  // 1.07, 1.21 and 1.24, and of 33 to 128 values 1.26.
  constexpr uint64_t SEGMENT_CASE_VALUES = 16;
  return workers >= 2 && workers + 1 <= cpus ? SEGMENT_CASE_VALUES : 0;
}

// Cases of fewer values than this on average are read, ordered and written
// by the case loop alone, unless the workers read them by segments: finding
// where each ends costs about what reading it does, and the threads would only
// wait on the reading thread. The cases that the case loop runs first decide.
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
  const bool by_segments =
      limits.read_ahead && average_below(run, limits.segment_case_values);
  if (!by_segments && run.values < SHARED_CASE_VALUES * run.cases) {
    return run_cases(input, loop_writer, run.cases + 1);
  }
  limits.values = std::clamp(limits.values, 1, BATCH_VALUES);
  limits.cases = std::clamp(limits.cases, 1, BATCH_CASES);
  limits.input_bytes = std::clamp(limits.input_bytes, size_t{1}, BLOCK_INPUT);
  Pipeline& line = pipeline;
  line.sink = sink;
  line.spin = workers + 1 <= usable_cpus();
  line.writer_thread = limits.writer_thread;
  line.workers_ended = false;
  line.order_head = 0;
  line.order_size = 0;
  line.writing = false;
  line.write_error = 0;
  line.write_failed = false;
  queue_init(line.free);
  queue_init(line.work);
  queue_init(line.free_blocks);
  for (unsigned b = 0; b < (by_segments ? PIPELINE_BATCHES : FOUND_BATCHES);
       ++b) {
    batch_reset(batches[b]);
    queue_push(line.free, &batches[b]);
  }
  for (InputBlock& block : blocks) queue_push(line.free_blocks, &block);
  Reading reading{line,
                  Threads{},
                  std::clamp(workers, 1u, MAX_WORKERS),
                  limits,
                  queue_pop(line.free),
                  run.cases + 1};
  // Small cases may be read whole by this thread, as the case loop reads.
  const bool parsed = average_below(run, limits.parsed_case_values);
  Chunked chunked = Chunked::fall_back;
  if (!parsed) {
    chunked = by_segments ? read_segments(reading, input.source, input)
                          : read_whole_cases(reading, input.source, input);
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
    if (reading.batch != nullptr) send(reading);
    stop(reading.threads, line);
    write_error = line.write_error;
  }
  return write_error != 0 ? write_fault(write_error, reading.case_number)
                          : outcome;
}
