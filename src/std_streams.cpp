#include "std_streams.hpp"

#include <cerrno>
#include <climits>

#ifdef _WIN32
#include <io.h>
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

long write_standard_output(void*, const char* bytes, size_t size) {
  for (;;) {
    const auto wrote = write(1, bytes, transfer_size(size));
    if (wrote >= 0 || errno != EINTR) return static_cast<long>(wrote);
  }
}

}  // namespace

ByteSource standard_input() { return ByteSource{read_standard_input, nullptr}; }

ByteSink standard_output() { return ByteSink{write_standard_output, nullptr}; }

bool standard_output_is_terminal() { return isatty(1) != 0; }
