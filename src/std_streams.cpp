#include "std_streams.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <winerror.h>

#include "text_mode.hpp"
#define read _read
#define write _write
#define isatty _isatty
using io_size = unsigned int;
#else
#include <unistd.h>
using io_size = size_t;
#endif

namespace {

// One call moves at most this much, which every platform's size type holds.
constexpr size_t MAX_TRANSFER = INT_MAX / 2;

io_size transfer_size(size_t size) {
  return static_cast<io_size>(size < MAX_TRANSFER ? size : MAX_TRANSFER);
}

long read_standard_input(void*, char* buffer, size_t capacity) {
  for (;;) {
    const auto got = read(0, buffer, transfer_size(capacity));
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

#ifdef _WIN32
// The C runtime maps few of the ways a pipe fails to EPIPE: a write to a
// pipe whose reader has gone comes back as EINVAL, the system's own error
// left in _doserrno (ERROR_NO_DATA on Windows, ERROR_PIPE_NOT_CONNECTED
// under Wine). Calling them all EPIPE lets remsort end quietly there, as it
// does on POSIX systems.
bool is_closed_pipe(unsigned long system_error) {
  return system_error == ERROR_BROKEN_PIPE || system_error == ERROR_NO_DATA ||
         system_error == ERROR_PIPE_NOT_CONNECTED;
}
#endif

long write_standard_output(void*, const char* bytes, size_t size) {
  for (;;) {
    const auto wrote = write(1, bytes, transfer_size(size));
    if (wrote >= 0 || errno != EINTR) {
#ifdef _WIN32
      if (wrote < 0 && is_closed_pipe(_doserrno)) errno = EPIPE;
#endif
      return static_cast<long>(wrote);
    }
  }
}

}  // namespace

#ifdef _WIN32
namespace {

// The text-mode state of the two streams, in static storage as it holds a
// block of output.
TextInput text_input;
TextOutput text_output;

}  // namespace

// The runtime's text mode would write its output in pieces of a few KiB, one
// system call each; in binary mode with the translation done here, a block
// of output leaves in one call, and the bytes are the same.
ByteSource standard_input() {
  _setmode(0, _O_BINARY);
  text_input_init(text_input, ByteSource{read_standard_input, nullptr});
  return text_input_source(text_input);
}

ByteSink standard_output() {
  _setmode(1, _O_BINARY);
  text_output_init(text_output, ByteSink{write_standard_output, nullptr});
  return text_output_sink(text_output);
}
#else
ByteSource standard_input() { return ByteSource{read_standard_input, nullptr}; }

ByteSink standard_output() { return ByteSink{write_standard_output, nullptr}; }
#endif

bool standard_output_is_terminal() { return isatty(1) != 0; }
