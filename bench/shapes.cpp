#include "shapes.hpp"

#include <cstring>

namespace {

// A number below `bound`. The modulo's bias is below bound / 2^64, far too
// small to show in any benchmark.
uint64_t random_below(Random& random, uint64_t bound) {
  return next_random(random) % bound;
}

int32_t random_int32(Random& random) {
  return static_cast<int32_t>(static_cast<uint32_t>(next_random(random) >> 32));
}

// Uniform over [-limit, -1] and [1, limit].
int32_t random_nonzero_within(Random& random, int32_t limit) {
  const auto span = 2 * static_cast<uint64_t>(limit);
  const int32_t drawn =
      static_cast<int32_t>(random_below(random, span)) - limit;
  return drawn >= 0 ? drawn + 1 : drawn;
}

int32_t random_nonzero_int32(Random& random) {
  int32_t drawn = 0;
  while (drawn == 0) drawn = random_int32(random);
  return drawn;
}

// The streams' own decimal form, kept apart from the writer's format_int so
// that the input's bytes stay the same however remsort's output code
// changes. Negating in unsigned arithmetic keeps INT32_MIN exact.
char* text_of(char* out, int32_t value) {
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (value < 0) {
    *out++ = '-';
    magnitude = 0u - magnitude;
  }
  char digits[10];
  size_t length = 0;
  do {
    digits[length++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (length > 0) *out++ = digits[--length];
  return out;
}

}  // namespace

uint64_t next_random(Random& random) {
  uint64_t z = (random.state += 0x9e3779b97f4a7c15u);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

bool shape_named(const char* name, Shape& shape) {
  struct Named {
    const char* name;
    Shape shape;
  };
  const Named shapes[] = {{"large", Shape::large},
                          {"full-range", Shape::full_range},
                          {"tiny", Shape::tiny}};
  for (const Named& named : shapes) {
    if (std::strcmp(name, named.name) == 0) {
      shape = named.shape;
      return true;
    }
  }
  return false;
}

int64_t case_total(Shape shape, int64_t scale_percent) {
  const int64_t standard = shape == Shape::tiny ? 400000 : 1000;
  const int64_t total = standard * scale_percent / 100;
  return total > 0 ? total : 1;
}

void draw_case(Random& random, Shape shape, int32_t& count, int32_t& modulus,
               int32_t* values) {
  switch (shape) {
    case Shape::large:
      count = MAX_CASE_VALUES;
      modulus = random_nonzero_within(random, 1000);
      break;
    case Shape::full_range:
      count = MAX_CASE_VALUES;
      modulus = random_nonzero_int32(random);
      break;
    case Shape::tiny:
      count = static_cast<int32_t>(random_below(random, 21));
      modulus = random_nonzero_within(random, 100);
      break;
  }
  for (int32_t i = 0; i < count; ++i) values[i] = random_int32(random);
}

char* case_text(char* out, int32_t count, int32_t modulus,
                const int32_t* values) {
  out = text_of(out, count);
  *out++ = ' ';
  out = text_of(out, modulus);
  *out++ = '\n';
  for (int32_t i = 0; i < count; ++i) {
    out = text_of(out, values[i]);
    *out++ = '\n';
  }
  return out;
}
