// The benchmark's input shapes: seeded streams of cases whose bytes depend
// only on the shape, the seed and the scale. The generator is our own, not
// the standard library's, so a stream made on one machine is the same on any
// other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "case_loop.hpp"

// splitmix64: a few lines, fully defined, and far more random than a
// benchmark's input needs.
struct Random {
  uint64_t state;
};

uint64_t next_random(Random& random);

enum class Shape {
  large,       // 1,000 cases of 10,001 values, M in [-1000, 1000] but not 0
  full_range,  // as large, but M anywhere in the int32 range but 0
  tiny,        // 400,000 cases of 0 to 20 values, M in [-100, 100] but not 0
};

// Finds the shape called `name` ("large", "full-range" or "tiny"); false
// when there is none.
bool shape_named(const char* name, Shape& shape);

// The number of cases in a stream of `shape` at `scale_percent` percent of
// its standard size; at least one, so a small scale still makes a case.
int64_t case_total(Shape shape, int64_t scale_percent);

// Draws the next case of `shape`: its count, its modulus and its values,
// which are uniform over the whole int32 range. `values` has room for
// MAX_CASE_VALUES.
void draw_case(Random& random, Shape shape, int32_t& count, int32_t& modulus,
               int32_t* values);

// The most bytes a case's text takes: the header and MAX_CASE_VALUES lines,
// each at most "-2147483648\n".
constexpr size_t MAX_CASE_TEXT = 24 + 12 * MAX_CASE_VALUES;

// Writes a case as the streams carry it, "COUNT MODULUS" on a line and then
// each value on a line of its own, and returns the end. `out` has room for
// MAX_CASE_TEXT.
char* case_text(char* out, int32_t count, int32_t modulus,
                const int32_t* values);
