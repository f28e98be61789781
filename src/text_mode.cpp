#include "text_mode.hpp"

#include <cstdint>
#include <cstring>

#include "byte_order.hpp"
#include "dispatch.hpp"

namespace {

// The translation goes a chunk of bytes at a time, finding the bytes it
// must change from a mask of marks, one for each byte that is one of them.
// With SSE2 a chunk is sixteen bytes and a mark a bit; the plain twin takes
// eight bytes in a 64-bit word and marks a byte by its high bit. Either
// way the first byte in memory has the lowest mark, and
//   first(marks)  is where the first marked byte lies, counted in bytes;
//   rest(marks)   is the mask less that first mark.
#if REMSORT_SSE2
constexpr size_t CHUNK = 16;
using Marks = unsigned;

// The marks of the bytes equal to `byte` among the chunk at `bytes`.
Marks marks_of(const char* bytes, char byte) {
  const __m128i chunk =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  return static_cast<Marks>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(byte))));
}

size_t first(Marks marks) { return static_cast<size_t>(__builtin_ctz(marks)); }
#else
constexpr size_t CHUNK = 8;
using Marks = uint64_t;

constexpr uint64_t LOW_SEVEN_BITS = 0x7F7F7F7F7F7F7F7Fu;
constexpr uint64_t ONES = 0x0101010101010101u;

// The marks of the bytes equal to `byte` among the chunk at `bytes`. Exact
// for every byte, as no carry crosses from one byte to the next.
Marks marks_of(const char* bytes, char byte) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  word = little_endian(word);
  const uint64_t diff = word ^ (ONES * static_cast<unsigned char>(byte));
  return ~(((diff & LOW_SEVEN_BITS) + LOW_SEVEN_BITS) | diff | LOW_SEVEN_BITS);
}

size_t first(Marks marks) {
  return static_cast<size_t>(__builtin_ctzll(marks)) / 8;
}
#endif

Marks rest(Marks marks) { return marks & (marks - 1); }

void copy_chunk(char* to, const char* from) { std::memcpy(to, from, CHUNK); }

// Moves the staged bytes of `input` to `out`, translated, until `capacity`
// bytes are there, the staged bytes run out, or a 0x1A ends the input, and
// returns how many it put there. A CR that ends the staged bytes stays
// staged while the raw source may have more. Most input holds neither CR
// nor 0x1A, so whole chunks go as they are.
size_t translate_input(TextInput& input, char* out, size_t capacity) {
  const char* const raw = input.staged;
  const size_t end = input.end;
  size_t in = input.start;
  size_t put = 0;
  while (end - in >= CHUNK && capacity - put >= CHUNK) {
    // The chunk goes whole; what follows a CR or a 0x1A in it is put down
    // again after that byte is dealt with.
    copy_chunk(out + put, raw + in);
    const Marks marks = marks_of(raw + in, '\r') | marks_of(raw + in, TEXT_END);
    if (marks == 0) {
      in += CHUNK;
      put += CHUNK;
      continue;
    }
    in += first(marks);
    put += first(marks);
    if (raw[in] != '\r' || in + 1 == end) break;
    // The CR is in place already; it stays unless an LF follows.
    put += raw[in + 1] != '\n';
    ++in;
  }
  // The last few bytes, a 0x1A and a CR at the end, one at a time.
  while (in < end && put < capacity) {
    const char byte = raw[in];
    if (byte == TEXT_END) {
      input.ended = true;
      break;
    }
    if (byte == '\r') {
      if (in + 1 == end && !input.raw_ended) break;
      if (in + 1 < end && raw[in + 1] == '\n') {
        ++in;
        continue;
      }
    }
    out[put++] = byte;
    ++in;
  }
  input.start = in;
  return put;
}

// Writes the chunk at `p`, whose line feeds are marked in `feeds`, to `out`
// with each LF as CR LF, one line at a time. Returns the end of what it
// wrote. Reads up to 2 * CHUNK bytes from p.
char* put_chunk_by_lines(const char* p, Marks feeds, char* out) {
  size_t from = 0;
  for (; feeds != 0; feeds = rest(feeds)) {
    const size_t feed = first(feeds);
    copy_chunk(out, p + from);
    out += feed - from;
    *out++ = '\r';
    *out++ = '\n';
    from = feed + 1;
  }
  copy_chunk(out, p + from);
  return out + CHUNK - from;
}

// Writes the `size` bytes at `bytes` to `out` with each LF as CR LF and
// returns the end of what it wrote, at most 2 * size bytes on. Lines are
// a dozen bytes or so, so a chunk holds at most two line feeds, and it is
// put down with no branch on where they are: whole, then again from each
// line feed on, one byte further each time, after a CR. What the copies
// leave past the chunk's end the next chunk overwrites. A chunk with more
// line feeds goes one line at a time.
char* translate_output(const char* bytes, size_t size, char* out) {
  const char* p = bytes;
  if (size >= 2 * CHUNK) {
    for (const char* const last = bytes + size - 2 * CHUNK; p <= last;
         p += CHUNK) {
      const Marks feeds = marks_of(p, '\n');
      const Marks later_feeds = rest(feeds);
      if (rest(later_feeds) != 0) {
        out = put_chunk_by_lines(p, feeds, out);
        continue;
      }
      // Where there is no line feed, the copies land past the chunk.
      const size_t feed = feeds != 0 ? first(feeds) : CHUNK;
      const size_t next_feed = later_feeds != 0 ? first(later_feeds) : CHUNK;
      copy_chunk(out, p);
      out[feed] = '\r';
      copy_chunk(out + feed + 1, p + feed);
      out[next_feed + 1] = '\r';
      copy_chunk(out + next_feed + 2, p + next_feed);
      out += CHUNK + (feeds != 0) + (later_feeds != 0);
    }
  }
  for (const char* const end = bytes + size; p < end; ++p) {
    *out = '\r';
    out += *p == '\n';
    *out++ = *p;
  }
  return out;
}

}  // namespace

void text_input_init(TextInput& input, ByteSource raw) {
  input.raw = raw;
  input.start = 0;
  input.end = 0;
  input.raw_ended = false;
  input.ended = false;
}

long read_text(void* context, char* buffer, size_t capacity) {
  auto& input = *static_cast<TextInput*>(context);
  for (;;) {
    if (input.ended) return 0;
    const size_t staged = input.end - input.start;
    // Raw bytes are read only when none are left to pass on but a CR
    // whose next byte is not known.
    const bool only_cr = staged == 1 && input.staged[input.start] == '\r';
    if (!input.raw_ended && (staged == 0 || only_cr)) {
      if (staged == 1) input.staged[0] = '\r';
      input.start = 0;
      input.end = staged;
      const long got = input.raw.read(input.raw.context, input.staged + staged,
                                      TEXT_STAGE - staged);
      if (got < 0) return -1;
      if (got == 0) input.raw_ended = true;
      input.end += static_cast<size_t>(got);
    }
    const size_t put = translate_input(input, buffer, capacity);
    if (put > 0 || input.ended || input.start == input.end) {
      return static_cast<long>(put);
    }
  }
}

void text_output_init(TextOutput& output, ByteSink raw) { output.raw = raw; }

long write_text(void* context, const char* bytes, size_t size) {
  auto& output = *static_cast<TextOutput*>(context);
  for (size_t done = 0; done < size;) {
    const size_t piece = size - done < TEXT_PIECE ? size - done : TEXT_PIECE;
    char* const end = translate_output(bytes + done, piece, output.buffer);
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
