#include "pipeline_batches.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "case_loop.hpp"
#include "reader.hpp"
#include "token_parser.hpp"

namespace {

// Reads found case `c` into values[0..count), texts[0..count), `modulus`
// and header[0..2). The reading thread has read its pair, counted its
// tokens and found every byte one the reader takes, so the read cannot
// fail.
void read_batch_case(Batch& batch, int32_t c, int32_t* values, ValueText* texts,
                     int32_t& modulus, ValueText* header) {
  // The reader asks where its bytes lie only on a fault, which counted
  // bytes do not hold.
  const SpanPlace place{batch.case_at[c], 0, 0, 0, nullptr, 0};
  const InputSpan span{batch.case_at[c], batch.case_end[c], true, &place};
  int32_t pair[2] = {0, 0};
  char* const pair_end = read_pair(span, pair, header);
  modulus = pair[1];
  const InputSpan values_span{pair_end, batch.case_end[c], true, &place};
  ReadFault fault;
  read_values(values_span, values, texts, batch.counts[c], fault);
}

}  // namespace

void batch_reset(Batch& batch) {
  batch.cases = 0;
  batch.values_used = 0;
  batch.parsed_used = 0;
  batch.ends = false;
  batch.done = false;
  batch.block = nullptr;
  batch.output_size = 0;
  batch.to_read = false;
}

bool batch_fits(const Batch& batch, int32_t count, BatchLimits limits) {
  if (batch.cases == 0) return true;
  // Read whole, a case's values go after the tokens read before them,
  // pairs among them.
  return batch.cases < limits.cases &&
         batch.values_used + count <= limits.values &&
         batch.parsed_used + count <= BATCH_VALUES;
}

void batch_add(Batch& batch, int32_t count, int32_t modulus,
               const ValueText* header, InputBlock* block, char* case_at,
               char* case_end) {
  if (block != nullptr && batch.block == nullptr) {
    batch.block = block;
    block->holders.fetch_add(1, std::memory_order_relaxed);
  }
  const int32_t c = batch.cases++;
  batch.counts[c] = count;
  batch.case_at[c] = case_at;
  batch.case_end[c] = case_end;
  batch.values_used += count;
  if (block == nullptr) {
    batch.moduli[c] = modulus;
    batch.headers[c][0] = header[0];
    batch.headers[c][1] = header[1];
    batch.value_at[c] = batch.parsed_used;
    batch.parsed_used += count;
  }
}

void batch_add_read(Batch& batch, int32_t count, int32_t modulus,
                    const ValueText* header, int32_t value_at) {
  const int32_t c = batch.cases++;
  batch.counts[c] = count;
  batch.case_at[c] = nullptr;
  batch.moduli[c] = modulus;
  batch.headers[c][0] = header[0];
  batch.headers[c][1] = header[1];
  batch.value_at[c] = value_at;
  batch.values_used += count;
}

CasesTaken take_whole_cases(Batch& batch, int32_t first, int32_t end,
                            BatchLimits limits) {
  const int32_t cases_before = batch.cases;
  const auto taken = [&](int32_t i, CasesEnd why) {
    return CasesTaken{i - first, batch.cases - cases_before, why};
  };
  int32_t i = first;
  for (;;) {
    if (end - i < 2) return taken(i, CasesEnd::more);
    const int32_t count = batch.values[i];
    const int32_t modulus = batch.values[i + 1];
    if (count == 0 && modulus == 0) return taken(i, CasesEnd::ended);
    if (pair_odd(count, modulus)) return taken(i, CasesEnd::odd);
    if (end - i - 2 < count) return taken(i, CasesEnd::more);
    if (!batch_fits(batch, count, limits)) return taken(i, CasesEnd::full);
    batch_add_read(batch, count, modulus, batch.texts + i, i + 2);
    i += 2 + count;
  }
}

void read_segment(Batch& batch) {
  // The reader loads bytes before and after those it reads and stops at a
  // sentinel, which the block's bytes, shared with the segments around,
  // cannot hold: the segment is read from a copy.
  static thread_local char copy[READ_LOOKBEHIND + SEGMENT_MOST + READ_PADDING];
  const auto size =
      static_cast<size_t>(batch.segment_end - batch.segment_begin);
  char* const begin = copy + READ_LOOKBEHIND;
  std::memcpy(begin, batch.segment_begin, size);
  begin[size] = '\0';
  const SpanPlace place{begin, 0, 0, 0, nullptr, 0};
  const InputSpan span{begin, begin + size, true, &place};
  ReadFault fault;
  const ValuesRead read =
      read_values(span, batch.values + SEGMENT_FRONT,
                  batch.texts + SEGMENT_FRONT, SEGMENT_TOKENS, fault);
  batch.tokens = read.done;
  batch.odd = read.status == ReadStatus::not_integer;
}

void put_batch(Batch& batch) {
  static thread_local uint16_t places[MAX_CASE_VALUES];
  static thread_local int32_t case_values[MAX_CASE_VALUES];
  static thread_local ValueText case_texts[MAX_CASE_VALUES];
  char* out = batch.output;
  for (int32_t c = 0; c < batch.cases; ++c) {
    const int32_t count = batch.counts[c];
    const int32_t* values = case_values;
    const ValueText* texts = case_texts;
    ValueText case_header[2];
    const ValueText* header = case_header;
    int32_t modulus = 0;
    if (batch.case_at[c] == nullptr) {
      values = batch.values + batch.value_at[c];
      texts = batch.texts + batch.value_at[c];
      header = batch.headers[c];
      modulus = batch.moduli[c];
    } else {
      read_batch_case(batch, c, case_values, case_texts, modulus, case_header);
    }
    order_case(values, count, modulus, places);
    out = put_case(out, header, count, texts, places);
  }
  if (batch.ends) out = put_end(out);
  batch.output_size = static_cast<size_t>(out - batch.output);
}

// Reads once from `source` into `block`, after the bytes it holds and at
// most up to `limit` of them: a block at a time, as the case loop reads,
// so that a case is read as soon as its bytes are in, whatever follows.
char* read_more(InputBlock& block, ByteSource source, size_t limit) {
  const size_t room = std::min(READ_BLOCK, limit - block.size);
  const long got =
      source.read(source.context, read_start(block) + block.size, room);
  if (got > 0) {
    block.size += static_cast<size_t>(got);
  } else {
    block.at_end = true;
    if (got < 0) block.error_number = errno != 0 ? errno : EIO;
  }
  // The pair's reader stops at the byte after those in hand.
  char* const end = read_start(block) + block.size;
  *end = '\0';
  return end;
}
