#include "std_streams.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "text_mode.hpp"
#define read _read
#define isatty _isatty
using io_size = unsigned int;
#else
#include <fcntl.h>
#include <sys/stat.h>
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
// Output goes to the system's WriteFile, not the runtime's _write: when a
// pipe's reader goes away in the middle of a block, WriteFile reports the
// part that went out, and _write would call the whole write failed with
// EINVAL and no system error to tell why. The few errors a write meets are
// named here as the runtime would name them, except that every way a pipe's
// reader can be gone is EPIPE, so that remsort ends quietly there, as it
// does on POSIX systems.
int write_errno(DWORD system_error) {
  switch (system_error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return EPIPE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_HANDLE:
      return EBADF;
    default:
      return EIO;
  }
}

long write_standard_output(void*, const char* bytes, size_t size) {
  const intptr_t handle = _get_osfhandle(1);
  if (handle == -1) {
    errno = EBADF;
    return -1;
  }
  DWORD wrote = 0;
  if (!WriteFile(reinterpret_cast<HANDLE>(handle), bytes,
                 static_cast<DWORD>(transfer_size(size)), &wrote, nullptr)) {
    errno = write_errno(GetLastError());
    return -1;
  }
  return static_cast<long>(wrote);
}
#else
long write_standard_output(void*, const char* bytes, size_t size) {
  for (;;) {
    const auto wrote = write(1, bytes, transfer_size(size));
    if (wrote >= 0 || errno != EINTR) return static_cast<long>(wrote);
  }
}
#endif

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
ByteSource open_standard_input() {
  _setmode(0, _O_BINARY);
  text_input_init(text_input, ByteSource{read_standard_input, nullptr});
  return text_input_source(text_input);
}

ByteSink open_standard_output() {
  _setmode(1, _O_BINARY);
  text_output_init(text_output, ByteSink{write_standard_output, nullptr});
  return text_output_sink(text_output);
}
#else
namespace {

bool is_pipe(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
}

#ifdef F_SETPIPE_SZ
// A pipe is grown to this size, or to the most the system lets anyone ask
// for if that is less (Linux's default most is this size). In its default
// 64 KiB, remsort and the programs on either side of it take turns a block
// at a time: `cat IN | remsort | cat >OUT` on the large shape took 1.06 s
// with pipes of 64 KiB, 0.61 s with 256 KiB and 0.42 s with 1 MiB, against
// 0.34 s from file to file (medians of 9 runs).
constexpr long PIPE_BYTES = long{1} << 20;

// The most a pipe may be grown to without privileges, or 0 if unknown.
long most_pipe_bytes() {
  const int fd = open("/proc/sys/fs/pipe-max-size", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[24];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  return std::strtol(text, nullptr, 10);
}

// Grows the pipe on `fd`, if it is one. A refusal leaves the pipe as it
// was, which is no fault.
void grow_pipe(int fd) {
  if (!is_pipe(fd)) return;
  const long size = std::min(PIPE_BYTES, most_pipe_bytes());
  if (size > 0) fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size));
}
#else
void grow_pipe(int) {}
#endif

}  // namespace

ByteSource open_standard_input() {
  grow_pipe(0);
  return ByteSource{read_standard_input, nullptr};
}

ByteSink open_standard_output() {
  grow_pipe(1);
  return ByteSink{write_standard_output, nullptr};
}
#endif

bool standard_output_is_terminal() { return isatty(1) != 0; }

#ifdef _WIN32
bool standard_output_is_pipe() {
  return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE;
}
#else
bool standard_output_is_pipe() { return is_pipe(1); }
#endif

#ifdef _WIN32
uint64_t standard_input_size() {
  const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  LARGE_INTEGER size{};
  LARGE_INTEGER at{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size) ||
      !SetFilePointerEx(handle, LARGE_INTEGER{}, &at, FILE_CURRENT) ||
      at.QuadPart > size.QuadPart) {
    return UNKNOWN_SIZE;
  }
  return static_cast<uint64_t>(size.QuadPart - at.QuadPart);
}
#else
uint64_t standard_input_size() {
  struct stat status;
  if (fstat(0, &status) != 0 || !S_ISREG(status.st_mode)) return UNKNOWN_SIZE;
  const off_t at = lseek(0, 0, SEEK_CUR);
  if (at < 0 || at > status.st_size) return UNKNOWN_SIZE;
  return static_cast<uint64_t>(status.st_size - at);
}
#endif
