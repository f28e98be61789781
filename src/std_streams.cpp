#include "std_streams.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#include <winerror.h>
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

ByteSource standard_input() { return ByteSource{read_standard_input, nullptr}; }

ByteSink standard_output() { return ByteSink{write_standard_output, nullptr}; }

bool standard_output_is_terminal() { return isatty(1) != 0; }
