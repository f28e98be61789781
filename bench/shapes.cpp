#include "shapes.hpp"

#include <cstring>

namespace {

// How a stream writes its tokens.
enum class Text {
  plain,            // plain decimal, as remsort writes it
  fixed_width,      // values in a sign and ten digits
  signs_and_zeros,  // some tokens with a plus sign or leading zeros
  unsigned_values,  // values as the unsigned number of their 32 bits
  crlf,             // plain, each line ending in CR LF
  columns,          // values right-aligned in fields, rows of them
};

enum class Modulus {
  within,    // uniform over [-limit, -1] and [1, limit]
  positive,  // uniform over [1, limit]
  any,       // anywhere in int32 but 0
};

// What a shape draws and how it writes it. A count is drawn only when the
// fewest and the most values differ, and a value is drawn from the whole
// int32 range when the range is whole, so that the three first shapes keep
// the draws, and so the bytes, they have always had.
struct ShapeRule {
  const char* name;
  int64_t standard_cases;
  int32_t fewest_values;
  int32_t most_values;
  Modulus modulus;
  int32_t modulus_limit;
  int32_t lowest_value;
  int32_t highest_value;
  Text text;
};

// In the order of enum Shape. The standard sizes give 46 to 110 MB each.
const ShapeRule RULES[] = {
    {"large", 1000, MAX_CASE_VALUES, MAX_CASE_VALUES, Modulus::within, 1000,
     INT32_MIN, INT32_MAX, Text::plain},
    {"full-range", 1000, MAX_CASE_VALUES, MAX_CASE_VALUES, Modulus::any, 0,
     INT32_MIN, INT32_MAX, Text::plain},
    {"tiny", 400000, 0, 20, Modulus::within, 100, INT32_MIN, INT32_MAX,
     Text::plain},
    {"single", 3000000, 1, 1, Modulus::within, 1000, INT32_MIN, INT32_MAX,
     Text::plain},
    {"fixed-width", 800, MAX_CASE_VALUES, MAX_CASE_VALUES, Modulus::within,
     1000, INT32_MIN, INT32_MAX, Text::fixed_width},
    {"signs-and-zeros", 900, MAX_CASE_VALUES, MAX_CASE_VALUES, Modulus::within,
     1000, INT32_MIN, INT32_MAX, Text::signs_and_zeros},
    {"unsigned", 1000, MAX_CASE_VALUES, MAX_CASE_VALUES, Modulus::within, 1000,
     INT32_MIN, INT32_MAX, Text::unsigned_values},
    {"crlf", 900, MAX_CASE_VALUES, MAX_CASE_VALUES, Modulus::within, 1000,
     INT32_MIN, INT32_MAX, Text::crlf},
    {"columns", 600, MAX_CASE_VALUES, MAX_CASE_VALUES, Modulus::within, 1000,
     INT32_MIN, INT32_MAX, Text::columns},
    {"sizes-0-1000", 18000, 0, 1000, Modulus::within, 1000, INT32_MIN,
     INT32_MAX, Text::plain},
    {"sizes-33-128", 100000, 33, 128, Modulus::within, 1000, INT32_MIN,
     INT32_MAX, Text::plain},
    {"repetitive", 3000, MAX_CASE_VALUES, MAX_CASE_VALUES, Modulus::positive, 3,
     -50, 50, Text::plain},
    {"short", 2500, MAX_CASE_VALUES, MAX_CASE_VALUES, Modulus::within, 1000, 0,
     999, Text::plain},
};

static_assert(sizeof RULES / sizeof RULES[0] == SHAPE_COUNT,
              "a rule for every shape");

const ShapeRule& rule_of(Shape shape) {
  return RULES[static_cast<size_t>(shape)];
}

// A number below `bound`. The modulo's bias is below bound / 2^64, far too
// small to show in any benchmark.
uint64_t random_below(Random& random, uint64_t bound) {
  return next_random(random) % bound;
}

int32_t random_int32(Random& random) {
  return static_cast<int32_t>(static_cast<uint32_t>(next_random(random) >> 32));
}

// Uniform over [lowest, highest].
int32_t random_between(Random& random, int32_t lowest, int32_t highest) {
  const auto span = static_cast<uint64_t>(int64_t{highest} - lowest) + 1;
  return static_cast<int32_t>(lowest +
                              static_cast<int64_t>(random_below(random, span)));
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

// The streams' own decimal form, kept apart from remsort's set_value_text so
// that the input's bytes stay the same however remsort's output code
// changes: at least `width` digits of `magnitude`, leading zeros before
// them where it has fewer.
char* digits_of(char* out, uint32_t magnitude, size_t width) {
  char digits[10];
  size_t length = 0;
  do {
    digits[length++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  for (; width > length; --width) *out++ = '0';
  while (length > 0) *out++ = digits[--length];
  return out;
}

// The sign of `value` as remsort writes it, then at least `width` digits of
// its magnitude. Negating in unsigned arithmetic keeps INT32_MIN exact.
char* signed_text(char* out, int32_t value, bool plus, size_t width) {
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (value < 0) {
    *out++ = '-';
    magnitude = 0u - magnitude;
  } else if (plus) {
    *out++ = '+';
  }
  return digits_of(out, magnitude, width);
}

char* plain_text(char* out, int32_t value) {
  return signed_text(out, value, false, 1);
}

// A table's values: each right-aligned in a field of COLUMN_WIDTH bytes,
// as printf's %16d writes it, and COLUMNS of them to a row. The widest
// value, INT32_MIN, still has a blank before it.
constexpr size_t COLUMN_WIDTH = 16;
constexpr int32_t COLUMNS = 4;

char* column_text(char* out, int32_t value) {
  char text[MAX_TOKEN_TEXT];
  const auto length = static_cast<size_t>(plain_text(text, value) - text);
  std::memset(out, ' ', COLUMN_WIDTH - length);
  out += COLUMN_WIDTH - length;
  std::memcpy(out, text, length);
  return out + length;
}

// One token in eight is marked. A marked value of zero or more takes a plus
// sign or leading zeros, at even odds; a marked negative one takes leading
// zeros, as it cannot take a plus sign. There are one to three zeros.
char* marked_text(char* out, Random& forms, int32_t value) {
  const uint64_t draw = next_random(forms);
  if ((draw & 7) != 0) return plain_text(out, value);
  const bool plus = value >= 0 && (draw >> 3 & 1) != 0;
  if (plus) return signed_text(out, value, true, 1);
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (value < 0) {
    *out++ = '-';
    magnitude = 0u - magnitude;
  }
  for (uint64_t zeros = 1 + (draw >> 4) % 3; zeros > 0; --zeros) *out++ = '0';
  return digits_of(out, magnitude, 1);
}

char* header_token(char* out, Text text, Random& forms, int32_t value) {
  return text == Text::signs_and_zeros ? marked_text(out, forms, value)
                                       : plain_text(out, value);
}

char* line_end(char* out, Text text) {
  if (text == Text::crlf) *out++ = '\r';
  *out++ = '\n';
  return out;
}

}  // namespace

uint64_t next_random(Random& random) {
  uint64_t z = (random.state += 0x9e3779b97f4a7c15u);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

const char* shape_name(Shape shape) { return rule_of(shape).name; }

bool shape_named(const char* name, Shape& shape) {
  for (size_t i = 0; i < SHAPE_COUNT; ++i) {
    if (std::strcmp(name, RULES[i].name) == 0) {
      shape = static_cast<Shape>(i);
      return true;
    }
  }
  return false;
}

int64_t case_total(Shape shape, int64_t scale_percent) {
  const int64_t total = rule_of(shape).standard_cases * scale_percent / 100;
  return total > 0 ? total : 1;
}

Stream start_stream(Shape shape, uint64_t seed) {
  // Any fixed difference between the two seeds will do: splitmix64's
  // outputs from nearby states are unrelated.
  return Stream{shape, Random{seed}, Random{~seed}};
}

void draw_case(Stream& stream, int32_t& count, int32_t& modulus,
               int32_t* values) {
  const ShapeRule& rule = rule_of(stream.shape);
  Random& random = stream.cases;
  count = rule.fewest_values == rule.most_values
              ? rule.most_values
              : random_between(random, rule.fewest_values, rule.most_values);
  switch (rule.modulus) {
    case Modulus::within:
      modulus = random_nonzero_within(random, rule.modulus_limit);
      break;
    case Modulus::positive:
      modulus = random_between(random, 1, rule.modulus_limit);
      break;
    case Modulus::any:
      modulus = random_nonzero_int32(random);
      break;
  }
  const bool whole_range =
      rule.lowest_value == INT32_MIN && rule.highest_value == INT32_MAX;
  for (int32_t i = 0; i < count; ++i) {
    values[i] = whole_range ? random_int32(random)
                            : random_between(random, rule.lowest_value,
                                             rule.highest_value);
  }
}

char* case_text(char* out, Stream& stream, int32_t count, int32_t modulus,
                const int32_t* values) {
  const Text text = rule_of(stream.shape).text;
  Random& forms = stream.forms;
  out = header_token(out, text, forms, count);
  *out++ = ' ';
  out = header_token(out, text, forms, modulus);
  out = line_end(out, text);
  // One draw per case decides whether its values >= 0 carry a plus sign.
  const bool plus =
      text == Text::fixed_width && (next_random(forms) >> 63) != 0;
  for (int32_t i = 0; i < count; ++i) {
    switch (text) {
      case Text::plain:
      case Text::crlf:
        out = plain_text(out, values[i]);
        break;
      case Text::fixed_width:
        out = signed_text(out, values[i], plus, 10);
        break;
      case Text::signs_and_zeros:
        out = marked_text(out, forms, values[i]);
        break;
      case Text::unsigned_values:
        out = digits_of(out, static_cast<uint32_t>(values[i]), 1);
        break;
      case Text::columns:
        out = column_text(out, values[i]);
        break;
    }
    const bool row_ends = (i + 1) % COLUMNS == 0 || i + 1 == count;
    if (text != Text::columns || row_ends) out = line_end(out, text);
  }
  return out;
}

char* end_text(char* out, const Stream& stream) {
  *out++ = '0';
  *out++ = ' ';
  *out++ = '0';
  return line_end(out, rule_of(stream.shape).text);
}
