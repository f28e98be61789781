// Text mode in remsort's own blocks: the bytes that the C runtime's text mode
// on Windows would read and write, over a source and a sink of raw bytes.
// There the standard streams are put in binary mode and these stand between
// them and the program, so that output leaves in whole blocks rather than in
// the runtime's small pieces.
//
// Reading: CR LF reads as LF, also when the CR ends one read of the raw
// source and the LF starts the next; a CR followed by anything else, or by
// the end of input, is kept. A 0x1A byte ends the input: the bytes before it
// are passed on, and the raw source is not read again. The runtime's text
// mode does this alike for a file, a pipe and the console.
//
// Writing: each LF goes out as CR LF, and nothing else changes.
//
// Plain code with no system call of its own, so it is built and tested on
// every platform; only the Windows build puts it in front of the streams.
#pragma once

#include <cstddef>

#include "byte_streams.hpp"
#include "input_buffer.hpp"
#include "writer.hpp"

// The byte that ends text-mode input.
constexpr char TEXT_END = '\x1A';

// Raw bytes are read this much at a time, as the reader reads.
constexpr size_t TEXT_STAGE = READ_BLOCK;

struct TextInput {
  ByteSource raw;
  size_t start;    // the first byte of `staged` not yet passed on
  size_t end;      // the end of the bytes in `staged`
  bool raw_ended;  // raw has reported the end of its bytes
  bool ended;      // a 0x1A byte has been read
  // Raw bytes as they were read, which the translation copies to the
  // reader's buffer.
  char staged[TEXT_STAGE];
};

void text_input_init(TextInput& input, ByteSource raw);

// Fills up to `capacity` bytes of `buffer` with translated input, as
// ByteSource::read does, from the TextInput at `context`. Raw bytes are
// read a stage at a time, and those that do not fit wait for the next
// call. A CR that ends the bytes read waits for the byte after it, so one
// call may read the raw source more than once; the end of input is passed
// on once the raw source has reported it or a 0x1A byte has come. An error
// of the raw source is passed on with its errno. Assumes capacity is at
// least 1.
long read_text(void* context, char* buffer, size_t capacity);

inline ByteSource text_input_source(TextInput& input) {
  return ByteSource{read_text, &input};
}

// The most bytes that are translated at once: a whole block from the
// writer, so that each block leaves in one write of the raw sink.
constexpr size_t TEXT_PIECE = WRITE_BLOCK + WRITE_SLACK;

struct TextOutput {
  ByteSink raw;
  // Room for a piece made of nothing but line feeds.
  char buffer[2 * TEXT_PIECE];
};

void text_output_init(TextOutput& output, ByteSink raw);

// Writes `size` bytes with each LF as CR LF, as ByteSink::write does, to the
// TextOutput at `context`: each piece of up to TEXT_PIECE bytes is
// translated and handed to the raw sink until all of it is taken. Returns
// `size` once all is out; otherwise what the raw sink returned when it
// failed (-1 with errno) or took nothing (0). How much went out before a
// failure is not told, as the writer gives up at the first.
long write_text(void* context, const char* bytes, size_t size);

inline ByteSink text_output_sink(TextOutput& output) {
  return ByteSink{write_text, &output};
}
