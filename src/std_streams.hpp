// The process's standard streams as a byte source and sink. On Windows they
// read and write what the C runtime's text mode would (CR LF reads as LF, a
// 0x1A byte ends the input, each LF is written as CR LF), by the translation
// of text_mode.hpp over the streams in binary mode. Standard error is left
// in text mode.
#pragma once

#include <cstdint>

#include "byte_streams.hpp"

// Each is called once, when the program starts: it readies the stream (binary
// mode and text mode's translation on Windows, a larger pipe on Linux) and
// returns the source or sink that reads or writes it.
ByteSource open_standard_input();
ByteSink open_standard_output();

// Whether a person is likely watching standard output, so that each case
// should be shown as soon as it is complete.
bool standard_output_is_terminal();

// Whether standard output is a pipe, whose reader is another process that
// runs while remsort writes.
bool standard_output_is_pipe();

// The bytes standard input has left when it is a file on a disk, or
// UNKNOWN_SIZE when it is a pipe, a terminal or anything else.
uint64_t standard_input_size();
