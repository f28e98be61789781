// The pipeline's units of work: the input blocks that the reading thread
// reads into, and the batches of whole cases that it hands to the workers,
// with the per-case code that a worker runs over a batch.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "byte_streams.hpp"
#include "input_buffer.hpp"
#include "order.hpp"
#include "value_text.hpp"
#include "writer.hpp"

// How much a batch holds before it is handed on: at most, and by default,
// three of the largest cases' values, a few thousand cases and half a MiB
// of input, the size of an input block. The tests ask for less, so that cases
// meet a batch's edges at every place.
struct BatchLimits {
  int32_t values;
  int32_t cases;
  size_t input_bytes;
  // The cases that start in the input's first this many bytes are run by
  // the case loop alone, before any block or batch is touched.
  uint64_t case_loop_bytes;
  // Where those cases average fewer values than this (always, where it is
  // more than a case holds), the reading thread reads the values of the
  // rest itself, and the workers only order and write them.
  uint64_t parsed_case_values;
  // Where they average fewer than this, and `read_ahead` holds, the workers
  // read every token of the rest instead, by segments of the input, and
  // walk the cases through the tokens in turn.
  uint64_t segment_case_values;
  // The source is a file, which may be read past the terminating pair: a
  // read there cannot wait on a writer that waits on the output.
  bool read_ahead;
  // A write may wait on the output's reader, as one into a pipe does: a
  // thread of its own writes the batches, so that no worker waits there.
  bool writer_thread;
};
constexpr BatchLimits FULL_BATCHES{
    32768, 4096, size_t{512} * 1024, uint64_t{2} << 20, 0, 0, false, false};

// A segment is a stretch of an input block that ends after white space,
// or where the input ends, so that no token runs on past it: at most
// SEGMENT_MOST bytes, and so at most SEGMENT_TOKENS tokens (each has a
// digit, and a blank or a sign parts it from the next). A worker reads its
// tokens into a batch's `values` and `texts` from SEGMENT_FRONT on, leaving
// room before them for the values of a case that earlier segments began.
constexpr size_t SEGMENT_MOST = size_t{32} * 1024;
constexpr int32_t SEGMENT_TOKENS = static_cast<int32_t>(SEGMENT_MOST / 2 + 1);
constexpr int32_t SEGMENT_FRONT = MAX_CASE_VALUES;

// A batch holds whole cases: at most this many values, which is three of
// the largest cases, and this many cases, more than a segment's tokens can
// make (each case has a pair, and the first may have begun before it).
constexpr int32_t BATCH_VALUES = FULL_BATCHES.values;
constexpr int32_t BATCH_CASES = SEGMENT_TOKENS / 2 + 1;
static_assert(BATCH_VALUES >= MAX_CASE_VALUES, "any case fits a batch");
static_assert(BATCH_CASES >= FULL_BATCHES.cases, "a full batch's cases fit");
static_assert(SEGMENT_FRONT + SEGMENT_TOKENS <= BATCH_VALUES,
              "a segment's tokens fit a batch after a case's values");

// A segment's batch has room for every case that ends in the segment.
constexpr BatchLimits SEGMENT_BATCHES{
    BATCH_VALUES, BATCH_CASES, FULL_BATCHES.input_bytes, 0, 0, 0, false, false};

// The lines of a batch's cases, the closing line and the room a record's
// copy may spill into.
constexpr size_t BATCH_OUTPUT = BATCH_CASES * case_text_bound(0) +
                                BATCH_VALUES * (MAX_VALUE_TEXT + 1) +
                                sizeof "0 0\n";

// The input is read ahead into blocks of this many bytes. The bytes of a
// case that a block cuts are carried to the front of the next, at most
// BLOCK_CARRY of them: a longer case, which only blanks can make, is left
// to the case loop's reading.
constexpr size_t BLOCK_INPUT = FULL_BATCHES.input_bytes;
constexpr size_t BLOCK_CARRY = BLOCK_INPUT / 2;
static_assert(BLOCK_CARRY >= READ_BLOCK,
              "the bytes the case loop holds fit before a block's first read");
static_assert(BLOCK_CARRY >= SEGMENT_MOST,
              "the bytes of a segment that a block cuts are carried");

// One being read into, one being searched for cases, and the rest held by
// batches whose cases lie in them until those cases are ordered.
constexpr unsigned INPUT_BLOCKS = 6;

// Bytes as the source gave them: `size` of them from read_start(), and
// whether the source ended or failed after them.
struct InputBlock {
  size_t size;
  bool at_end;
  int error_number;
  // The reading thread while it searches the block, and each batch with
  // cases in it that is not yet put down; the last to let go frees it.
  std::atomic<int> holders;
  // With room before and after that the reader may load, as in the input
  // buffer, and the carried bytes before the bytes read.
  char bytes[READ_LOOKBEHIND + BLOCK_CARRY + BLOCK_INPUT + READ_PADDING];
};

inline char* read_start(InputBlock& block) {
  return block.bytes + READ_LOOKBEHIND + BLOCK_CARRY;
}

// A batch's cases come one of three ways. Mostly the reading thread only
// finds where each case's values lie in an input block, and the worker
// reads them; from a case that the reader must judge on, and where small
// cases share the processors, the reading thread reads the cases itself
// into `values` and `texts`, a run of tokens at a time, pairs among them;
// and where cases are small, a worker reads every token of a segment into
// them, then walks the cases through those tokens in the segment's turn
// and puts the batch down.
struct Batch {
  int32_t cases;
  int32_t values_used;  // by all its cases
  int32_t parsed_used;  // in values and texts
  bool ends;            // the closing line follows the batch's cases
  bool done;            // its lines are down; guarded by Pipeline::done_mutex
  InputBlock* block;    // that its found cases lie in, which it holds
  size_t output_size;
  // A segment to read, the `sequence`th, in `segment_block`, and what its
  // reading found: the tokens read, and whether one the reader does not
  // take stopped it.
  bool to_read;
  uint64_t sequence;
  InputBlock* segment_block;
  char* segment_begin;
  char* segment_end;
  int32_t tokens;
  bool odd;
  int32_t counts[BATCH_CASES];
  // The pair of each case that the reading thread has read; a worker reads
  // a found case's pair again, which costs it less than the reading thread
  // storing it would.
  int32_t moduli[BATCH_CASES];
  ValueText headers[BATCH_CASES][2];
  // Where each found case lies in `block`, from the white space before its
  // pair to the end of its last value, or nullptr for a case that the
  // reading thread has read.
  char* case_at[BATCH_CASES];
  char* case_end[BATCH_CASES];
  // Where the values of a case read into `values` start there.
  int32_t value_at[BATCH_CASES];
  int32_t values[BATCH_VALUES];
  ValueText texts[BATCH_VALUES];
  char output[BATCH_OUTPUT];
};

void batch_reset(Batch& batch);

// Whether a case of `count` values goes into `batch` as `limits` allow, and
// its values, read whole, into the batch's own: a batch with no case yet
// takes any case.
bool batch_fits(const Batch& batch, int32_t count, BatchLimits limits);

// Puts a case of `count` values into the batch: one that lies in `block`
// from `case_at` to `case_end`, for a worker to read, the batch then
// holding the block (`modulus` and `header` are not looked at); or, with
// no block, one whose pair is `modulus` and `header` and whose values the
// reading thread has read into the batch's own.
void batch_add(Batch& batch, int32_t count, int32_t modulus,
               const ValueText* header, InputBlock* block, char* case_at,
               char* case_end);

// Asks for the cache line that holds `at`, to be written here. A batch was
// last written by another thread, most likely on another processor, and a
// store to a line held there waits for the line to come over, and the
// stores behind it wait too.
[[gnu::always_inline]] inline void prefetch_for_write(const void* at) {
#if defined(__x86_64__)
  // PREFETCHW, a hint that x86-64 processors without it run as a no-op.
  // The compiler's own prefetch there asks for the line to read, which
  // gained nothing (tiny on 2 CPUs: 1.03 of the time with none).
  asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(at)));
#else
  __builtin_prefetch(at, 1, 3);
#endif
}

// The bytes of a cache line, on the processors this is built for.
constexpr size_t CACHE_LINE = 64;

// How the reading thread reads small cases into a batch: RUN_TOKENS tokens
// at a time, pairs and values alike, asking RUN_AHEAD tokens and
// CASES_AHEAD cases on for the lines that the tokens and the cases' records
// will take, so that the lines are in before the stores reach them.
constexpr int32_t RUN_TOKENS = 128;
constexpr int32_t RUN_AHEAD = 512;
constexpr int32_t CASES_AHEAD = 64;

// Asks for the lines that the `count` tokens RUN_AHEAD on from `first`
// would be read into, and for those of the records of the case CASES_AHEAD
// on.
inline void batch_prefetch_run(const Batch& batch, int32_t first,
                               int32_t count) {
  const int32_t from = std::min(first + RUN_AHEAD, BATCH_VALUES);
  const int32_t end = std::min(from + count, BATCH_VALUES);
  const char* const texts = reinterpret_cast<const char*>(batch.texts);
  for (size_t at = static_cast<size_t>(from) * sizeof(ValueText);
       at < static_cast<size_t>(end) * sizeof(ValueText); at += CACHE_LINE) {
    prefetch_for_write(texts + at);
  }
  const char* const values = reinterpret_cast<const char*>(batch.values);
  for (size_t at = static_cast<size_t>(from) * sizeof(int32_t);
       at < static_cast<size_t>(end) * sizeof(int32_t); at += CACHE_LINE) {
    prefetch_for_write(values + at);
  }
  prefetch_for_write(
      &batch.headers[std::min(batch.cases + CASES_AHEAD, BATCH_CASES - 1)]);
}

// Puts a case whose tokens were read into the batch's `values` and `texts`
// (by a worker from the batch's segment, or by the reading thread) into the
// batch: its pair is `modulus` and `header`, and its values lie from
// `value_at`.
void batch_add_read(Batch& batch, int32_t count, int32_t modulus,
                    const ValueText* header, int32_t value_at);

// Where take_whole_cases stopped.
enum class CasesEnd {
  more,   // the tokens left begin a case that runs on past them
  ended,  // at the terminating pair
  odd,    // at a pair outside the limits
  full,   // at a case that the batch has no room for within `limits`
};

// What take_whole_cases took: its first `tokens` tokens, which were
// `cases` cases, and why it stopped.
struct CasesTaken {
  int32_t tokens;
  int32_t cases;
  CasesEnd end;
};

// Puts the whole cases that the tokens in the batch's `values` and `texts`
// from `first` to `end` hold, each a pair and then its values, into the
// batch as batch_add_read does, up to the first that cannot be taken.
CasesTaken take_whole_cases(Batch& batch, int32_t first, int32_t end,
                            BatchLimits limits);

// Reads every token of the batch's segment into its `values` and `texts`
// from SEGMENT_FRONT on, up to the first the reader does not take.
void read_segment(Batch& batch);

// Orders the batch's cases and puts down their lines: the case loop's own
// per-case code, on whichever thread holds the batch.
void put_batch(Batch& batch);

// Reads once from `source` into `block`, after the bytes it holds and at
// most up to `limit` of them: a block at a time, as the case loop reads,
// so that a case is read as soon as its bytes are in, whatever follows.
// Returns the end of the bytes the block now holds.
char* read_more(InputBlock& block, ByteSource source, size_t limit);
