// The benchmark's input shapes: seeded streams of cases whose bytes depend
// only on the shape, the seed and the scale. The generator is our own, not
// the standard library's, so a stream made on one machine is the same on any
// other.
//
// Every value fits in 19 digits, so that a C long holds it and the
// baseline's scanf reads it as remsort does: a token outside int32 keeps
// its low 32 bits in both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "order.hpp"

// splitmix64: a few lines, fully defined, and far more random than a
// benchmark's input needs.
struct Random {
  uint64_t state;
};

uint64_t next_random(Random& random);

// Unless a shape says otherwise, a case has 10,001 values uniform over the
// whole int32 range, M is in [-1000, 1000], M is never 0, and each token is
// plain decimal on a line of its own ending in LF.
enum class Shape {
  large,            // 1,000 cases
  full_range,       // 1,000 cases with M anywhere in the int32 range
  tiny,             // 400,000 cases of 0 to 20 values, M in [-100, 100]
  single,           // 3,000,000 cases of one value each
  fixed_width,      // 800 cases of large's, each value in sign and ten
                    // digits; half the cases put + before a value >= 0
  signs_and_zeros,  // 900 cases of large's; one token in eight has a + or
                    // one to three leading zeros
  unsigned_values,  // 1,000 cases of large's, each value written as the
                    // unsigned number of its 32 bits (0 to 4294967295)
  crlf,             // 900 cases of large's, every line ending in CR LF
  columns,          // 600 cases of large's, values right-aligned in fields
                    // of sixteen bytes, four to a line
  sizes_0_1000,     // 18,000 cases of 0 to 1,000 values
  sizes_33_128,     // 100,000 cases of 33 to 128 values
  repetitive,       // 3,000 cases, M in 1..3, values in -50..50
  short_values,     // 2,500 cases, values in 0..999
};

constexpr size_t SHAPE_COUNT = static_cast<size_t>(Shape::short_values) + 1;

// The shape's name: "large", "full-range", ..., "short".
const char* shape_name(Shape shape);

// Finds the shape called `name`; false when there is none.
bool shape_named(const char* name, Shape& shape);

// The number of cases in a stream of `shape` at `scale_percent` percent of
// its standard size; at least one, so a small scale still makes a case.
int64_t case_total(Shape shape, int64_t scale_percent);

// A stream of one shape from one seed. The draws that choose how a token is
// written (a plus sign, leading zeros) come from a generator of their own,
// so that the shapes that differ from large only in their text hold large's
// cases, in the same order, from the same seed.
struct Stream {
  Shape shape;
  Random cases;  // counts, moduli and values
  Random forms;  // how each token is written
};

Stream start_stream(Shape shape, uint64_t seed);

// Draws the next case: its count, its modulus and its values. `values` has
// room for MAX_CASE_VALUES.
void draw_case(Stream& stream, int32_t& count, int32_t& modulus,
               int32_t* values);

// The longest token a stream holds: a minus sign, three leading zeros and
// ten digits.
constexpr size_t MAX_TOKEN_TEXT = 14;

// The most bytes a case's text takes: the header's two tokens, a blank and
// a line end, then each value and a line end, which is at most CR LF.
constexpr size_t MAX_CASE_TEXT =
    (2 * MAX_TOKEN_TEXT + 3) + (MAX_TOKEN_TEXT + 2) * MAX_CASE_VALUES;

// Writes a case as the stream carries it, "COUNT MODULUS" on a line and
// then each value on a line of its own, and returns the end. `out` has room
// for MAX_CASE_TEXT.
char* case_text(char* out, Stream& stream, int32_t count, int32_t modulus,
                const int32_t* values);

// Writes the closing "0 0" and its line end, and returns the end.
char* end_text(char* out, const Stream& stream);
