// Reading by segments: where the reading thread cuts a block into
// segments, and the walk through the cases over the tokens that the
// workers read from them, which passes from segment to segment in input
// order. Only the worker whose segment's turn it is walks; the turn, the
// case being walked and the values carried from segment to segment are
// the baton's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "case_loop.hpp"
#include "input_buffer.hpp"
#include "order.hpp"
#include "pipeline_batches.hpp"
#include "value_text.hpp"

// The walk through the cases when the workers read by segments (see
// read_segments): the case being walked, which the segments walked so far
// do not finish, and where it starts.
struct Walk {
  int32_t have;  // its tokens so far, its pair's among them
  int32_t pair[2];
  ValueText header[2];
  int32_t carried;  // its values read so far, in Baton::carried_values
  // It starts after `start_tokens` tokens of the segment from `start_at` to
  // `start_end` in `start_block`.
  InputBlock* start_block;
  char* start_at;
  char* start_end;
  int32_t start_tokens;
};

enum class Step {
  go_on,
  ended,      // the terminating pair was walked
  fall_back,  // the case loop's reading goes on from the walk's case
};

// The turn to walk, which passes from segment to segment in input order.
// Only the worker whose segment's turn it is touches the walk; passing the
// turn on publishes what it did.
struct Baton {
  std::atomic<uint64_t> turn;  // the segment to walk next
  std::mutex mutex;
  std::condition_variable passed;
  Walk walk;
  uint64_t case_number;
  // How the walk ended, once it has: written only in the walk's turn.
  std::atomic<Step> stopped;
  // The block the walk's case starts in, for the reading thread, which
  // holds the blocks from there on.
  std::atomic<InputBlock*> start_block;
  int32_t carried_values[MAX_CASE_VALUES];
  ValueText carried_texts[MAX_CASE_VALUES];
};

// Waits until the turn reaches `sequence`: a worker's segment's own turn,
// or, for the reading thread, the end of the walk through every segment
// it has sent. With `spin`, where the thread has a processor of its own,
// it spins for a while before it sleeps.
void wait_turn(Baton& baton, bool spin, uint64_t sequence);

// Passes the turn on to segment `next`, publishing the walk so far.
void pass_turn(Baton& baton, uint64_t next);

// Walks the cases through the tokens of segment `seg`, in its turn,
// putting those that end in it into its batch, and says whether the walk
// goes on: it ends at the terminating pair, and falls back at a pair
// outside the limits or a token the reader does not take, leaving the
// walk's case and where it starts for the case loop's reading.
Step walk_segment(Baton& baton, Batch& seg);

// Where the next segment from `at` ends among the bytes before `filled`:
// after the last white space within `most` bytes, or failing that the first
// after them, within SEGMENT_MOST bytes; at `filled` when the input ends
// there whole. nullptr when the bytes in hand end first, and then
// `too_long` says whether a token runs on for SEGMENT_MOST bytes. While
// `more_coming`, fewer than `most` bytes wait for more.
char* segment_end(char* at, char* filled, size_t most, bool ends_whole,
                  bool more_coming, bool& too_long);

// The end of the bytes of the first `tokens` tokens from `begin`, which a
// worker has read.
char* after_tokens(char* begin, char* end, int32_t tokens);
