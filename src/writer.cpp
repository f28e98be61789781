#include "writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The longest value line: "-2147483648\n".
constexpr size_t MAX_VALUE_LINE = MAX_VALUE_TEXT + 1;

// The longest header line: "-2147483648 -2147483648\n".
constexpr size_t MAX_HEADER_LINE = 2 * MAX_VALUE_TEXT + 2;

// A text goes in by a copy of its whole record, which may reach
// TEXT_OVERRUN bytes past the end of the text.
static_assert(MAX_HEADER_LINE + TEXT_OVERRUN <= WRITE_SLACK,
              "a header is written from anywhere in a block");

// Writes `text` at `out` and returns its end. The whole record goes in, and
// what follows the text is left to be overwritten by whatever comes next.
char* put_text(char* out, const ValueText& text) {
  std::memcpy(out, &text, sizeof text);
  return out + text.length;
}

void make_room(Writer& writer) {
  if (writer.next >= writer.buffer + WRITE_BLOCK) flush(writer);
}

// Writes a case as write_case does, sending the block on whenever it is
// full.
void write_in_parts(Writer& writer, const ValueText* header, int32_t count,
                    const ValueText* texts, const uint16_t* places) {
  char* p = writer.next;
  p = put_text(p, header[0]);
  *p++ = ' ';
  p = put_text(p, header[1]);
  *p++ = '\n';
  for (int32_t i = 0;;) {
    // As many lines as surely fit before the block is full are written
    // with no test of room between them.
    const ptrdiff_t room = writer.buffer + WRITE_BLOCK - p;
    const auto fit = static_cast<int32_t>(
        std::max<ptrdiff_t>(room, 0) / static_cast<ptrdiff_t>(MAX_VALUE_LINE));
    const int32_t stop = count - i < fit ? count : i + fit;
    for (; i < stop; ++i) {
      p = put_text(p, texts[places[i]]);
      *p++ = '\n';
    }
    if (i == count) break;
    writer.next = p;
    flush(writer);
    p = writer.next;
  }
  writer.next = p;
}

}  // namespace

void writer_init(Writer& writer, ByteSink sink, bool flush_each_case) {
  writer.sink = sink;
  writer.next = writer.buffer;
  writer.error_number = 0;
  writer.flush_each_case = flush_each_case;
}

void write_case(Writer& writer, const ValueText* header, int32_t count,
                const ValueText* texts, const uint16_t* places) {
  // A case that fits in the room left in the block, as most do, is written
  // with no test of room between its lines.
  const ptrdiff_t left = writer.buffer + WRITE_BLOCK - writer.next;
  if (left >= static_cast<ptrdiff_t>(case_text_bound(count))) {
    writer.next = put_case(writer.next, header, count, texts, places);
  } else {
    write_in_parts(writer, header, count, texts, places);
  }
  make_room(writer);
  if (writer.flush_each_case) flush(writer);
}

char* put_case(char* out, const ValueText* header, int32_t count,
               const ValueText* texts, const uint16_t* places) {
  out = put_text(out, header[0]);
  *out++ = ' ';
  out = put_text(out, header[1]);
  *out++ = '\n';
  for (int32_t i = 0; i < count; ++i) {
    out = put_text(out, texts[places[i]]);
    *out++ = '\n';
  }
  return out;
}

char* put_end(char* out) {
  static constexpr char END[] = {'0', ' ', '0', '\n'};
  std::memcpy(out, END, sizeof END);
  return out + sizeof END;
}

void write_end(Writer& writer) { writer.next = put_end(writer.next); }

int write_all(ByteSink sink, const char* bytes, size_t size) {
  const char* const end = bytes + size;
  while (bytes < end) {
    const long wrote =
        sink.write(sink.context, bytes, static_cast<size_t>(end - bytes));
    if (wrote < 0) return errno != 0 ? errno : EIO;
    if (wrote == 0) return NOTHING_WRITTEN;
    bytes += wrote;
  }
  return 0;
}

bool flush(Writer& writer) {
  const char* const start = writer.buffer;
  const auto size = static_cast<size_t>(writer.next - start);
  writer.next = writer.buffer;
  if (writer.error_number == 0) {
    writer.error_number = write_all(writer.sink, start, size);
  }
  return writer.error_number == 0;
}
