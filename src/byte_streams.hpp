// Where bytes come from and where they go: a source that the input buffer
// reads from and a sink that the writer writes to, each a function and the
// context it is called with, so that the standard streams, text mode's
// translation and the tests' strings in memory all serve alike.
#pragma once

#include <cstddef>
#include <cstdint>

// read() fills up to `capacity` bytes and returns the count, 0 at the end of
// input, or -1 with errno set on an error.
struct ByteSource {
  long (*read)(void* context, char* buffer, size_t capacity);
  void* context;
};

// write() takes up to `size` bytes and returns how many it took, or -1 with
// errno set on an error.
struct ByteSink {
  long (*write)(void* context, const char* bytes, size_t size);
  void* context;
};

// The size of a stream that cannot be told before it is read, as a pipe's.
constexpr uint64_t UNKNOWN_SIZE = UINT64_MAX;
