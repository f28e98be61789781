#include "text_mode.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// Text mode's reading of a whole stream, a byte at a time: what the
// translation must give however the stream is cut into reads.
std::string read_as_text(const std::string& raw) {
  std::string text;
  for (size_t i = 0; i < raw.size() && raw[i] != TEXT_END; ++i) {
    const bool cr_lf =
        raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n';
    if (!cr_lf) text += raw[i];
  }
  return text;
}

// What text mode writes for `text`.
std::string written_as_text(const std::string& text) {
  std::string written;
  for (const char c : text) {
    if (c == '\n') written += '\r';
    written += c;
  }
  return written;
}

// Bytes shown with the control bytes escaped, for failure messages.
std::string shown(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == TEXT_END) {
      out += "\\x1A";
    } else {
      out += c;
    }
  }
  return out;
}

// A raw source that hands out its chunks in turn, each cut short by the
// capacity asked for. A chunk that `fails` is a read that fails with EIO.
// It reports its end once; a read after that is a fault of the translation.
struct Chunk {
  std::string bytes;
  bool fails;
};

struct ChunkSource {
  std::vector<Chunk> chunks;
  size_t chunk = 0;
  size_t at = 0;
  bool reported_end = false;
};

long chunk_read(void* context, char* buffer, size_t capacity) {
  auto& source = *static_cast<ChunkSource*>(context);
  if (source.chunk == source.chunks.size()) {
    if (source.reported_end) ADD_FAILURE() << "raw source read after its end";
    source.reported_end = true;
    return 0;
  }
  const Chunk& chunk = source.chunks[source.chunk];
  if (chunk.fails) {
    errno = EIO;
    return -1;
  }
  const size_t left = chunk.bytes.size() - source.at;
  const size_t taken = left < capacity ? left : capacity;
  chunk.bytes.copy(buffer, taken, source.at);
  source.at += taken;
  if (source.at == chunk.bytes.size()) {
    ++source.chunk;
    source.at = 0;
  }
  return static_cast<long>(taken);
}

struct ReadAll {
  std::string text;
  long last;  // what the last read returned: 0 at the end, or -1
  int error_number;
};

TextInput input;

// Reads `chunks` through the translation, `capacity` bytes at a time, up
// to the end or an error; the end must be reported again when asked again.
ReadAll read_all(const std::vector<Chunk>& chunks, size_t capacity) {
  ChunkSource source{chunks};
  text_input_init(input, ByteSource{chunk_read, &source});
  const ByteSource text = text_input_source(input);
  ReadAll all{"", 0, 0};
  std::vector<char> buffer(capacity);
  for (;;) {
    errno = 0;
    all.last = text.read(text.context, buffer.data(), capacity);
    if (all.last <= 0) break;
    EXPECT_LE(static_cast<size_t>(all.last), capacity);
    all.text.append(buffer.data(), static_cast<size_t>(all.last));
  }
  all.error_number = errno;
  if (all.last == 0) {
    EXPECT_EQ(text.read(text.context, buffer.data(), capacity), 0)
        << "the end is not reported again";
  }
  return all;
}

// A chunk of no bytes would read as the end, so none is made.
std::vector<Chunk> whole(const std::string& raw) {
  if (raw.empty()) return {};
  return {{raw, false}};
}

std::vector<Chunk> cut_at(const std::string& raw, size_t cut) {
  std::vector<Chunk> chunks = whole(raw.substr(0, cut));
  for (Chunk& rest : whole(raw.substr(cut))) chunks.push_back(rest);
  return chunks;
}

// Streams to cut into reads every way: the bytes that text mode changes,
// alone, in pairs, next to each other, at the start and end of input and
// next to the end byte.
const char* const STREAMS[] = {
    "",
    "\r",
    "\n",
    "\r\n",
    "\n\r",
    "\r\r",
    "\r\r\n",
    "\r\n\r\n",
    "\r\n\n\r",
    "a\rb",
    "ab\r\ncd\r\n",
    "1 5\r\n3\x1A"
    "7 0 0\r\n",
    "\x1A",
    "\x1A\x1A",
    "ab\x1A"
    "cd",
    "\r\x1A\n",
    "\x1A\r\n",
    "ab\r\n\x1A\r\n",
    "3 2\r\n21 -12\r\n7\r\r\n\n\r0 0\r\n",
};

// Lengths of raw read to try: one byte, a few, and around the eight bytes
// that the translation vouches for at once.
const size_t CAPACITIES[] = {1, 2, 3, 7, 8, 9, 17, 4096};

void expect_every_cut(const std::string& raw) {
  const std::string want = read_as_text(raw);
  for (const size_t capacity : CAPACITIES) {
    const ReadAll one_read = read_all(whole(raw), capacity);
    EXPECT_EQ(shown(one_read.text), shown(want))
        << "raw \"" << shown(raw) << "\" in reads of " << capacity;
    for (size_t cut = 0; cut <= raw.size(); ++cut) {
      const ReadAll two_reads = read_all(cut_at(raw, cut), capacity);
      EXPECT_EQ(shown(two_reads.text), shown(want))
          << "raw \"" << shown(raw) << "\" cut at " << cut << ", capacity "
          << capacity;
    }
    std::vector<Chunk> bytes;
    for (const char c : raw) bytes.push_back({std::string(1, c), false});
    EXPECT_EQ(shown(read_all(bytes, capacity).text), shown(want))
        << "raw \"" << shown(raw) << "\" a byte at a time, capacity "
        << capacity;
  }
}

TEST(TextInput, ChangedBytesReadAlikeWhereverTheReadsEnd) {
  for (const char* const raw : STREAMS) expect_every_cut(raw);
}

TEST(TextInput, ChangedBytesAtEveryPlaceOfALongerRead) {
  // Each of CR LF, a lone CR, a CR at the end and the end byte, preceded by
  // 0 to 24 bytes, so that it falls at every place of the eight bytes taken
  // at once, and in the last few, which are taken one by one.
  const char* const marks[] = {"\r\n", "\r", "\x1A", "\r\r\n", "\r\x1A"};
  for (const char* const mark : marks) {
    for (size_t before = 0; before <= 24; ++before) {
      expect_every_cut(std::string(before, 'x') + mark +
                       std::string(24 - before, 'y'));
      expect_every_cut(std::string(before, 'x') + mark);
    }
  }
}

TEST(TextInput, LinesAsTheyComeFromWindows) {
  std::string raw;
  for (int i = 0; i < 300; ++i) raw += std::to_string(i * 7919) + "\r\n";
  const std::string want = read_as_text(raw);
  for (const size_t capacity : {size_t{1}, size_t{13}, size_t{65536}}) {
    EXPECT_EQ(read_all(whole(raw), capacity).text, want) << capacity;
  }
  // Without a CR or a 0x1A, the bytes pass as they are.
  std::string plain;
  for (int i = 0; i < 300; ++i) plain += std::to_string(i * 7919) + "\n";
  EXPECT_EQ(read_all(whole(plain), 65536).text, plain);
}

TEST(TextInput, NothingAfterTheEndByteIsRead) {
  // A read of the failing chunk would end the input with an error.
  const Chunk fails{"", true};
  const std::vector<std::vector<Chunk>> streams = {
      {{"1 2\x1A", false}, fails},
      {{"1 2\x1A"
        "3",
        false},
       fails},
      {{"1 2", false}, {"\x1A", false}, fails},
      {{"1 2\r", false}, {"\x1A", false}, fails},
  };
  for (const auto& chunks : streams) {
    for (const size_t capacity : {size_t{1}, size_t{4096}}) {
      const ReadAll all = read_all(chunks, capacity);
      EXPECT_EQ(all.last, 0) << shown(chunks[0].bytes);
      EXPECT_EQ(shown(all.text),
                shown(read_as_text(chunks[0].bytes + chunks[1].bytes)));
    }
  }
}

TEST(TextInput, ARawReadErrorIsPassedOnWithItsErrno) {
  const Chunk fails{"", true};
  const std::vector<std::vector<Chunk>> streams = {
      {fails},
      {{"12 3", false}, fails},
      {{"12 3\r", false}, fails},
  };
  for (const auto& chunks : streams) {
    for (const size_t capacity : {size_t{1}, size_t{4096}}) {
      const ReadAll all = read_all(chunks, capacity);
      EXPECT_EQ(all.last, -1);
      EXPECT_EQ(all.error_number, EIO);
      // A CR held for the byte after it is lost with the error.
      const std::string& raw = chunks[0].bytes;
      EXPECT_EQ(all.text, raw.substr(0, raw.find('\r')));
    }
  }
}

// A raw sink that keeps what it takes, at most `most_per_call` bytes a
// write, and the size of each write; or fails every write with
// `fail_errno`, or takes nothing when `takes_nothing`.
struct RecordingSink {
  std::string bytes;
  std::vector<size_t> writes;
  size_t most_per_call = SIZE_MAX;
  int fail_errno = 0;
  bool takes_nothing = false;
};

long recording_write(void* context, const char* bytes, size_t size) {
  auto& sink = *static_cast<RecordingSink*>(context);
  if (sink.fail_errno != 0) {
    errno = sink.fail_errno;
    return -1;
  }
  if (sink.takes_nothing) return 0;
  const size_t taken = size < sink.most_per_call ? size : sink.most_per_call;
  sink.bytes.append(bytes, taken);
  sink.writes.push_back(taken);
  return static_cast<long>(taken);
}

TextOutput output;

long write_through(RecordingSink& sink, const std::string& text) {
  text_output_init(output, ByteSink{recording_write, &sink});
  const ByteSink text_sink = text_output_sink(output);
  return text_sink.write(text_sink.context, text.data(), text.size());
}

std::string lines_of(size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) {
    text += std::to_string(i * 104729) + "\n";
  }
  text.resize(size);
  return text;
}

TEST(TextOutput, EachLineFeedGoesOutAsCrLf) {
  const std::string texts[] = {
      "",
      "\n",
      "a",
      "a\nb\n",
      "\n\n\n",
      "\r\n",
      "\r",
      "1 5\n3\n0 0\n",
      lines_of(3 * TEXT_PIECE + 5),  // more than one piece
  };
  for (const std::string& text : texts) {
    for (const size_t most : {size_t{1}, size_t{3}, SIZE_MAX}) {
      if (most == 1 && text.size() > 100) continue;
      RecordingSink sink;
      sink.most_per_call = most;
      EXPECT_EQ(write_through(sink, text), static_cast<long>(text.size()));
      EXPECT_EQ(sink.bytes, written_as_text(text))
          << "\"" << shown(text.substr(0, 40)) << "\" in writes of " << most;
    }
  }
}

TEST(TextOutput, LineFeedsAtEveryPlaceOfALongerWrite) {
  // One, two and three line feeds at every place of 48 bytes, so that
  // every chunk the translation takes at once holds each number of them at
  // each place, beside the last few bytes, which are taken one by one.
  const size_t length = 48;
  std::vector<std::string> texts;
  for (size_t first = 0; first < length; ++first) {
    std::string one(length, 'x');
    one[first] = '\n';
    texts.push_back(one);
    for (size_t second = first + 1; second < length; ++second) {
      std::string two = one;
      two[second] = '\n';
      texts.push_back(two);
      for (const size_t third : {second + 1, second + 5, second + 9}) {
        if (third >= length) continue;
        std::string three = two;
        three[third] = '\n';
        texts.push_back(three);
      }
    }
  }
  texts.emplace_back(length, '\n');
  for (const std::string& text : texts) {
    RecordingSink sink;
    EXPECT_EQ(write_through(sink, text), static_cast<long>(text.size()));
    EXPECT_EQ(sink.bytes, written_as_text(text)) << "\"" << shown(text) << "\"";
  }
}

TEST(TextOutput, AWholeBlockLeavesInOneWrite) {
  // A block of the writer's largest size made only of line feeds doubles,
  // and still goes out whole; more than a block goes a block at a time.
  struct Row {
    std::string text;
    std::vector<size_t> writes;
  };
  const Row rows[] = {
      {std::string(TEXT_PIECE, '\n'), {2 * TEXT_PIECE}},
      {lines_of(TEXT_PIECE), {written_as_text(lines_of(TEXT_PIECE)).size()}},
      {std::string(2 * TEXT_PIECE + 1, 'x'), {TEXT_PIECE, TEXT_PIECE, 1}},
  };
  for (const Row& row : rows) {
    RecordingSink sink;
    EXPECT_EQ(write_through(sink, row.text),
              static_cast<long>(row.text.size()));
    EXPECT_EQ(sink.writes, row.writes);
  }
}

TEST(TextOutput, AFailedRawWriteIsPassedOn) {
  RecordingSink failing;
  failing.fail_errno = EPIPE;
  errno = 0;
  EXPECT_EQ(write_through(failing, "1 1\n5\n"), -1);
  EXPECT_EQ(errno, EPIPE);

  RecordingSink full;
  full.takes_nothing = true;
  EXPECT_EQ(write_through(full, "1 1\n5\n"), 0);
}

}  // namespace
