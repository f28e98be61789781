// remsort_generate: writes a seeded stream of cases of one input shape to
// standard output, ended by "0 0".
//
// Usage: remsort_generate SHAPE SEED [SCALE]
//
// SHAPE is one of the shapes in shapes.hpp: large, full-range, tiny,
// single, fixed-width, signs-and-zeros, unsigned, crlf, columns,
// sizes-0-1000, sizes-33-128, repetitive or short. SCALE is the stream's
// size in percent of the standard one, counted in cases, each case keeping
// its shape: 2 gives a quick stream (20 large cases), 1000 one ten times
// the standard size. The same arguments give the same bytes on any machine.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shapes.hpp"

namespace {

// Whole cases go out through stdio in blocks of this size, which keeps
// write calls rare without holding much memory.
constexpr size_t OUTPUT_BUFFER = 1 << 20;

// The largest SCALE, which keeps the count of cases far inside int64.
constexpr unsigned long long MAX_SCALE = 1000000;

int32_t case_values[MAX_CASE_VALUES];
char case_bytes[MAX_CASE_TEXT];

int usage() {
  std::fputs("usage: remsort_generate SHAPE SEED [SCALE]\nshapes:", stderr);
  for (size_t i = 0; i < SHAPE_COUNT; ++i) {
    std::fprintf(stderr, " %s", shape_name(static_cast<Shape>(i)));
  }
  std::fputs("\n", stderr);
  return 2;
}

// Parses a whole decimal argument; false for anything else.
bool parse_number(const char* text, unsigned long long& number) {
  char* end = nullptr;
  errno = 0;
  number = std::strtoull(text, &end, 10);
  return end != text && *end == '\0' && errno == 0 && text[0] != '-';
}

}  // namespace

int main(int argc, char** argv) {
  Shape shape{};
  unsigned long long seed = 0;
  unsigned long long scale = 100;
  if (argc < 3 || argc > 4 || !shape_named(argv[1], shape) ||
      !parse_number(argv[2], seed) ||
      (argc == 4 &&
       (!parse_number(argv[3], scale) || scale == 0 || scale > MAX_SCALE))) {
    return usage();
  }

  std::setvbuf(stdout, nullptr, _IOFBF, OUTPUT_BUFFER);
  Stream stream = start_stream(shape, seed);
  const int64_t total = case_total(shape, static_cast<int64_t>(scale));
  for (int64_t i = 0; i < total; ++i) {
    int32_t count = 0;
    int32_t modulus = 0;
    draw_case(stream, count, modulus, case_values);
    const char* end =
        case_text(case_bytes, stream, count, modulus, case_values);
    const auto size = static_cast<size_t>(end - case_bytes);
    if (std::fwrite(case_bytes, 1, size, stdout) != size) break;
  }
  const char* end = end_text(case_bytes, stream);
  std::fwrite(case_bytes, 1, static_cast<size_t>(end - case_bytes), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "remsort_generate: write error: %s\n",
                 std::strerror(errno));
    return 1;
  }
  return 0;
}
