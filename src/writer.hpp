// The writer: a case's lines, each the text record of a value put down as
// it stands, through a buffer that goes out in large blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_streams.hpp"
#include "value_text.hpp"

// Output is held until this much has collected (or the case ends, when
// every case is to be seen at once).
constexpr size_t WRITE_BLOCK = size_t{64} * 1024;

// Room past WRITE_BLOCK for what is written there before the block goes
// out: a header, and the rest of the record of a text near the end.
constexpr size_t WRITE_SLACK = 64;

// Writer::error_number when the sink took no bytes and gave no error, which
// would otherwise be retried for ever.
constexpr int NOTHING_WRITTEN = -1;

struct Writer {
  ByteSink sink;
  char* next;            // where the next byte goes
  int error_number;      // errno of the first failed write, NOTHING_WRITTEN,
                         // or 0 while none has failed
  bool flush_each_case;  // send every case on as soon as it is written
  char buffer[WRITE_BLOCK + WRITE_SLACK];
};

void writer_init(Writer& writer, ByteSink sink, bool flush_each_case);

// Writes a case: the header line of `header`, the texts of its count and
// modulus, and then the texts of its `count` values, one to a line, in the
// order of `places`: texts[places[0]] first. Once a write has failed,
// output is dropped and error_number stays set.
void write_case(Writer& writer, const ValueText* header, int32_t count,
                const ValueText* texts, const uint16_t* places);

// Writes the closing line "0 0".
void write_end(Writer& writer);

// The most bytes put_case writes for a case of `count` values, and the room
// it may spill into past them.
constexpr size_t case_text_bound(int32_t count) {
  return 2 * MAX_VALUE_TEXT + 2 +
         static_cast<size_t>(count) * (MAX_VALUE_TEXT + 1) + TEXT_OVERRUN;
}

// Writes the lines of a case as write_case does, at `out`, which holds
// case_text_bound(count) bytes, and returns their end.
char* put_case(char* out, const ValueText* header, int32_t count,
               const ValueText* texts, const uint16_t* places);

// Writes the closing line at `out` and returns its end.
char* put_end(char* out);

// Hands bytes[0..size) to `sink` until it has taken all of them. Returns 0,
// or the errno of the write that failed, or NOTHING_WRITTEN.
int write_all(ByteSink sink, const char* bytes, size_t size);

// Sends on whatever is held. Returns false if any write has failed.
bool flush(Writer& writer);
