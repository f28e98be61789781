/*
 * Joins the cases that segment borders cut in two, and finds those borders. walk_segment first
 * finishes the case left open in the baton, then takes the segment's whole cases, then saves the
 * unfinished tail for the next segment. It touches the walk without a lock, so it must run between
 * wait_turn and pass_turn. segment_end cuts after white space or at the input's end, so no token
 * spans two segments, and after_tokens turns a token count back into a byte position.
 */
#include "pipeline_walk.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "digits.hpp"
#include "dispatch.hpp"
#include "pipeline_queue.hpp"
#include "token_parser.hpp"

void wait_turn(Baton& baton, bool spin, uint64_t sequence) {
  if (spin) {
    const auto until = std::chrono::steady_clock::now() + SPIN_TIME;
    while (baton.turn.load(std::memory_order_acquire) < sequence &&
           std::chrono::steady_clock::now() < until) {
      for (int i = 0; i < 64; ++i) cpu_relax();
    }
  }
  // The predicate is tested under the mutex even after a spin, so a turn that has already come
  // returns without sleeping.
  std::unique_lock<std::mutex> lock(baton.mutex);
  baton.passed.wait(lock, [&baton, sequence] {
    return baton.turn.load(std::memory_order_acquire) >= sequence;
  });
}

void pass_turn(Baton& baton, uint64_t next) {
  {
    // Storing under the mutex keeps a waiter from testing the old turn and then sleeping through
    // the notify.
    const std::lock_guard<std::mutex> lock(baton.mutex);
    baton.turn.store(next, std::memory_order_release);
  }
  baton.passed.notify_all();
}

Step walk_segment(Baton& baton, Batch& seg) {
  Walk& walk = baton.walk;
  const int32_t n = seg.tokens;
  // The slots before SEGMENT_FRONT stay free for values carried in from earlier segments.
  int32_t* const values = seg.values + SEGMENT_FRONT;
  ValueText* const texts = seg.texts + SEGMENT_FRONT;
  int32_t i = 0;
  // Where the case being walked starts, when it starts in this segment.
  bool starts_here = walk.have == 0;
  int32_t start = 0;
  const auto ending = [&](Step step) {
    // A case begun in an earlier segment keeps the start recorded then.
    if (starts_here) {
      walk.start_block = seg.segment_block;
      walk.start_at = seg.segment_begin;
      walk.start_end = seg.segment_end;
      walk.start_tokens = start;
    }
    return step;
  };
  if (walk.have != 0) {
    // A case that an earlier segment began: its pair first.
    const int32_t had = walk.have;
    for (; walk.have < 2 && i < n; ++i, ++walk.have) {
      walk.pair[walk.have] = values[i];
      walk.header[walk.have] = texts[i];
    }
    if (had < 2 && walk.have == 2) {
      if (walk.pair[0] == 0 && walk.pair[1] == 0) {
        seg.ends = true;
        return ending(Step::ended);
      }
      if (pair_odd(walk.pair[0], walk.pair[1])) return ending(Step::fall_back);
    }
    if (walk.have == 2) {
      const int32_t carried = walk.carried;
      // With pair[0] 5 and 3 carried, 2 are needed: the carried ones go to values[-3..-1], making
      // five adjacent values. If any are carried, the pair was complete before this segment, so i
      // is still 0.
      const int32_t needed = walk.pair[0] - carried;
      if (n - i >= needed) {
        // Its values so far go just before this segment's, which follow
        // them: a case whose pair ends here has none carried.
        std::memcpy(values - carried, baton.carried_values,
                    static_cast<size_t>(carried) * sizeof values[0]);
        std::memcpy(texts - carried, baton.carried_texts,
                    static_cast<size_t>(carried) * sizeof texts[0]);
        batch_add_read(seg, walk.pair[0], walk.pair[1], walk.header,
                       SEGMENT_FRONT + i - carried);
        i += needed;
        walk.have = 0;
        walk.carried = 0;
        ++baton.case_number;
        starts_here = true;
        start = i;
      } else {
        std::memcpy(baton.carried_values + carried, values + i,
                    static_cast<size_t>(n - i) * sizeof values[0]);
        std::memcpy(baton.carried_texts + carried, texts + i,
                    static_cast<size_t>(n - i) * sizeof texts[0]);
        // Fewer than needed were left, so carried stays below pair[0].
        walk.carried += n - i;
        i = n;
      }
    }
  }
  if (walk.have == 0) {
    // Whole cases, for which a segment's batch always has room.
    const CasesTaken taken = take_whole_cases(
        seg, SEGMENT_FRONT + i, SEGMENT_FRONT + n, SEGMENT_BATCHES);
    baton.case_number += static_cast<uint64_t>(taken.cases);
    i += taken.tokens;
    // Set before the end is tested, so that a fall back resumes at the case that stopped the walk.
    start = i;
    if (taken.end == CasesEnd::ended) {
      seg.ends = true;
      return ending(Step::ended);
    }
    if (taken.end != CasesEnd::more) return ending(Step::fall_back);
    // The case that runs on past the segment, whose pair, if it has both
    // its tokens here, was judged above.
    if (i < n) {
      walk.have = std::min(n - i, 2);
      for (int32_t t = 0; t < walk.have; ++t) {
        walk.pair[t] = values[i + t];
        walk.header[t] = texts[i + t];
      }
      // Five tokens left give a pair and 3 carried values; a single one gives have 1 and, by the
      // clamp, 0 carried.
      walk.carried = std::max(n - i - 2, 0);
      std::memcpy(baton.carried_values, values + i + walk.have,
                  static_cast<size_t>(walk.carried) * sizeof values[0]);
      std::memcpy(baton.carried_texts, texts + i + walk.have,
                  static_cast<size_t>(walk.carried) * sizeof texts[0]);
    }
  }
  // A token the reader does not take lies in the case being walked.
  return ending(seg.odd ? Step::fall_back : Step::go_on);
}

char* segment_end(char* at, char* filled, size_t most, bool ends_whole,
                  bool more_coming, bool& too_long) {
  const auto have = static_cast<size_t>(filled - at);
  if (have == 0 || (more_coming && have < most)) return nullptr;
  if (ends_whole && have <= most) return filled;
  char* const soft = at + std::min(have, most);
  // With `most` 8, "12 345 6789" is cut after 7 bytes, behind the second blank.
  for (char* p = soft; p > at; --p) {
    if (is_space(p[-1])) return p;
  }
  char* const hard = at + std::min(have, SEGMENT_MOST);
  for (char* p = soft; p < hard; ++p) {
    if (is_space(*p)) return p + 1;
  }
  if (ends_whole && have <= SEGMENT_MOST) return filled;
  // Only this exit writes too_long; the other returns leave the caller's value.
  too_long = have >= SEGMENT_MOST;
  return nullptr;
}

char* after_tokens(char* begin, char* end, int32_t tokens) {
  const SpanPlace place{begin, 0, 0, 0, nullptr, 0};
  // Marked as the input's last span, so a token that touches `end` counts as finished.
  const InputSpan span{begin, end, true, &place};
  char* p = begin;
  for (int32_t t = 0; t < tokens; ++t) {
    int32_t value = 0;
    ValueText text;
    p = read_token<Baseline>(p, span, value, text);
  }
  return p;
}
