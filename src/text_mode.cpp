#include "text_mode.hpp"

#include <cstdint>
#include <cstring>

namespace {

constexpr uint64_t ONES = 0x0101010101010101u;
constexpr uint64_t HIGHS = 0x8080808080808080u;

// Whether any byte of `word` is zero. Exact as a yes or no, though not as
// to which byte.
bool has_zero_byte(uint64_t word) {
  return ((word - ONES) & ~word & HIGHS) != 0;
}

// Whether any of the eight bytes at `bytes` is a CR or a 0x1A, the only
// bytes that text-mode input does not pass on as they are. Most input holds
// neither, so eight bytes at a time are vouched for by a few operations.
bool has_text_byte(const char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return has_zero_byte(word ^ (ONES * '\r')) ||
         has_zero_byte(word ^ (ONES * static_cast<unsigned char>(TEXT_END)));
}

bool is_text_byte(char byte) { return byte == '\r' || byte == TEXT_END; }

// Translates the `size` raw bytes at `bytes` in place and returns how many
// are kept. Bytes only ever move towards the front, so each is read before
// anything is written over it. A CR at the end is held in `input` while the
// raw source may have more.
size_t translate_input(TextInput& input, char* bytes, size_t size) {
  size_t in = 0;
  size_t out = 0;
  while (in < size) {
    if (size - in >= sizeof(uint64_t) && !has_text_byte(bytes + in)) {
      // A copy through a local, as the two ranges may overlap.
      char word[sizeof(uint64_t)];
      std::memcpy(word, bytes + in, sizeof word);
      std::memcpy(bytes + out, word, sizeof word);
      in += sizeof word;
      out += sizeof word;
      continue;
    }
    // The eight bytes, or the last few, hold a CR or a 0x1A, or the last
    // few may: those before it go as they are.
    while (in < size && !is_text_byte(bytes[in])) bytes[out++] = bytes[in++];
    if (in == size) break;
    if (bytes[in] == TEXT_END) {
      input.ended = true;
      break;
    }
    ++in;
    if (in < size) {
      if (bytes[in] != '\n') bytes[out++] = '\r';
    } else if (input.raw_ended) {
      bytes[out++] = '\r';
    } else {
      input.held = '\r';
    }
  }
  return out;
}

// A read with room for one byte while a CR is held: the byte after the CR
// is read on its own to learn what the CR becomes.
long read_after_held_cr(TextInput& input, char* buffer) {
  char next;
  const long got = input.raw.read(input.raw.context, &next, 1);
  if (got < 0) return -1;
  input.held = -1;
  if (got == 0) {
    input.raw_ended = true;
    *buffer = '\r';
  } else if (next == '\n') {
    *buffer = '\n';
  } else {
    *buffer = '\r';
    input.held = static_cast<unsigned char>(next);
  }
  return 1;
}

}  // namespace

void text_input_init(TextInput& input, ByteSource raw) {
  input.raw = raw;
  input.held = -1;
  input.raw_ended = false;
  input.ended = false;
}

long read_text(void* context, char* buffer, size_t capacity) {
  auto& input = *static_cast<TextInput*>(context);
  for (;;) {
    if (input.ended) return 0;
    size_t size = 0;
    if (input.held >= 0) {
      if (input.held == '\r' && capacity == 1 && !input.raw_ended) {
        return read_after_held_cr(input, buffer);
      }
      buffer[size++] = static_cast<char>(input.held);
      input.held = -1;
    }
    if (size < capacity && !input.raw_ended) {
      const long got =
          input.raw.read(input.raw.context, buffer + size, capacity - size);
      if (got < 0) return -1;
      if (got == 0) input.raw_ended = true;
      size += static_cast<size_t>(got);
    }
    const size_t kept = translate_input(input, buffer, size);
    // Nothing is kept when the raw read brought only a CR, now held: the
    // byte after it is read before anything is passed on.
    if (kept > 0 || input.ended || input.raw_ended) {
      return static_cast<long>(kept);
    }
  }
}

void text_output_init(TextOutput& output, ByteSink raw) { output.raw = raw; }

long write_text(void* context, const char* bytes, size_t size) {
  auto& output = *static_cast<TextOutput*>(context);
  for (size_t done = 0; done < size;) {
    const size_t piece = size - done < TEXT_PIECE ? size - done : TEXT_PIECE;
    // A CR is put down before every byte and kept only before an LF, so the
    // loop has no branch on the bytes.
    char* end = output.buffer;
    for (const char* p = bytes + done; p < bytes + done + piece; ++p) {
      *end = '\r';
      end += *p == '\n';
      *end++ = *p;
    }
    done += piece;
    for (const char* p = output.buffer; p < end;) {
      const long wrote =
          output.raw.write(output.raw.context, p, static_cast<size_t>(end - p));
      if (wrote <= 0) return wrote;
      p += wrote;
    }
  }
  return static_cast<long>(size);
}
