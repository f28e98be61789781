// The process's standard streams as a byte source and sink. On Windows they
// stay in the C runtime's text mode, which turns CR LF into LF on input, ends
// the input at a 0x1A byte and writes each LF as CR LF.
#pragma once

#include "reader.hpp"
#include "writer.hpp"

ByteSource standard_input();
ByteSink standard_output();

// Whether a person is likely watching standard output, so that each case
// should be shown as soon as it is complete.
bool standard_output_is_terminal();
