#include "writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The longest value line: "-2147483648\n".
constexpr size_t MAX_VALUE_LINE = MAX_VALUE_TEXT + 1;

// Bytes below the start of a run of lines written back to front that the
// copy of a record may store into.
constexpr size_t BACKWARD_SPILL = sizeof(ValueText) - 1;

// The longest header line: "-2147483648 -2147483648\n".
constexpr size_t MAX_HEADER_LINE = 2 * MAX_VALUE_TEXT + 2;
static_assert(BACKWARD_SPILL + MAX_HEADER_LINE <= WRITE_SLACK,
              "a header is built that far past the end of a full block");

// Writes `text` so that it ends just before `end`, and returns where it
// begins: the whole record goes in, and what lies before the text is left
// to be overwritten by whatever is written there next.
char* put_text_before(char* end, const ValueText& text) {
  std::memcpy(end - sizeof text, &text, sizeof text);
  return end - text.length;
}

void make_room(Writer& writer) {
  if (writer.next >= writer.buffer + WRITE_BLOCK) flush(writer);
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
  char* p = writer.next;
  bool header_due = true;
  for (int32_t i = 0;;) {
    // As many lines as surely fit before the block is full are written from
    // the last back, each text against the line feed after it, above room
    // enough for the longest, with the header below them the first time;
    // then the run is moved down into place. A text goes in by a copy of
    // its whole record, so no length decides how much is stored.
    const ptrdiff_t header_room =
        header_due ? static_cast<ptrdiff_t>(MAX_HEADER_LINE) : 0;
    const ptrdiff_t room = writer.buffer + WRITE_BLOCK - p - header_room;
    const auto fit = static_cast<int32_t>(
        std::max<ptrdiff_t>(room, 0) / static_cast<ptrdiff_t>(MAX_VALUE_LINE));
    const int32_t stop = count - i < fit ? count : i + fit;
    char* const top = p + BACKWARD_SPILL + header_room +
                      static_cast<ptrdiff_t>(stop - i) *
                          static_cast<ptrdiff_t>(MAX_VALUE_LINE);
    char* start = top;
    for (int32_t j = stop; j > i;) {
      *--start = '\n';
      start = put_text_before(start, texts[places[--j]]);
    }
    if (header_due) {
      *--start = '\n';
      start = put_text_before(start, header[1]);
      *--start = ' ';
      start = put_text_before(start, header[0]);
      header_due = false;
    }
    const auto length = static_cast<size_t>(top - start);
    std::memmove(p, start, length);
    p += length;
    i = stop;
    if (i == count) break;
    writer.next = p;
    flush(writer);
    p = writer.next;
  }
  writer.next = p;
  make_room(writer);
  if (writer.flush_each_case) flush(writer);
}

void write_end(Writer& writer) {
  std::memcpy(writer.next, "0 0\n", 4);
  writer.next += 4;
}

bool flush(Writer& writer) {
  const char* p = writer.buffer;
  const char* const end = writer.next;
  writer.next = writer.buffer;
  while (writer.error_number == 0 && p < end) {
    const long wrote =
        writer.sink.write(writer.sink.context, p, static_cast<size_t>(end - p));
    if (wrote <= 0) {
      writer.error_number = errno != 0 ? errno : EIO;
    } else {
      p += wrote;
    }
  }
  return writer.error_number == 0;
}
