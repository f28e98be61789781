// The pipeline: the case loop on several threads. The thread that calls
// run_pipeline reads the input into blocks and finds the cases in them,
// which it gathers into batches; workers read and order the cases of a
// batch and put down their lines, and whichever worker puts down a batch
// that every batch before it is written for writes it, and those done
// after it, so that the output leaves in input order with no thread of its
// own; where a write may wait on the output's reader, as into a pipe, a
// thread of its own writes them instead. Small cases go one of two other
// ways. Where the threads outnumber the processors, the reading thread
// reads them itself into the batches, a run of tokens at a time, pairs and
// values alike, and the workers, woken, leave it its processor. Where it
// has a processor of its own and the input is a file, it only cuts the
// blocks into segments, and a worker reads every token of a segment and
// then, in the segment's turn, walks the cases through them, so that what
// the reading thread does for a case no longer holds the workers back. The
// threads meet only at bounded queues of whole batches and blocks and at the
// turn to walk, a batch has one owner at a time, and a case is ordered and
// written by the same code as in the case loop.
//
// The batches and the input blocks are the pipeline's memory, in static
// storage: PIPELINE_BATCHES batches and INPUT_BLOCKS blocks of 768 KiB, of
// which a run touches what it uses: of seven batches of about 1.9 MB for
// found cases, of sixteen for segments, whose small cases leave most of a
// batch untouched (at most 12.4 MiB of memory in all, measured).
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_streams.hpp"
#include "case_loop.hpp"
#include "input_buffer.hpp"
#include "pipeline_batches.hpp"

// The most workers a run starts; past this many, the reading thread is the
// one that waits.
constexpr unsigned MAX_WORKERS = 4;

// The processors this process may run on.
unsigned usable_cpus();

// How many workers a run on `cpus` processors starts: none on one, where
// the case loop runs alone, two on two, and one fewer than the processors
// from three on, at most MAX_WORKERS; from four on, one fewer again when
// the output is a pipe, whose reader needs a processor too.
unsigned workers_for(unsigned cpus, bool output_is_pipe);

// The cases that the reading thread reads whole when a run has `workers`
// on `cpus` processors, as BatchLimits::parsed_case_values: where the
// threads outnumber the processors, finding where a small case ends costs
// the workers' time, and about what reading it does.
uint64_t parsed_case_values_for(unsigned workers, unsigned cpus);

// The cases whose tokens the workers read by segments when a run has
// `workers` on `cpus` processors, as BatchLimits::segment_case_values: where
// the reading thread has a processor of its own and is what the workers
// wait on.
uint64_t segment_case_values_for(unsigned workers, unsigned cpus);

// How many bytes of an input of `input_bytes` (UNKNOWN_SIZE when it cannot
// be told) the case loop runs alone before the pipeline starts: all of a
// small input; of a large one, enough cases to tell whether they are too
// small to share; of one whose size is unknown, 2 MiB, within which
// starting the pipeline does not pay.
uint64_t case_loop_bytes_for(uint64_t input_bytes);

// Runs the cases of `input` as run_cases does, their lines going to `sink`,
// with `workers` workers (at least 1). The case loop alone runs the cases
// that start in the first `limits.case_loop_bytes` of the input, and the
// rest too where those hold fewer than four values a case on average; no
// thread is started until a batch fills after them, so a small input is
// done on the calling thread alone. The outcome is run_cases' on the same
// input: every case before a fault is written, and a failed write
// outweighs any other fault.
CaseOutcome run_pipeline(InputBuffer& input, ByteSink sink, unsigned workers,
                         BatchLimits limits = FULL_BATCHES);
