// The ordering rule: the one comparison that decides where each value of a
// case goes, and the function that puts a whole case in that order.
//
// Values are ordered by their remainder under truncating division by the
// case's modulus (the remainder takes the sign of the value, so negative
// remainders come first); within one remainder odd values come before even
// ones, odd values in descending and even values in ascending order. Parity
// is the lowest bit of the two's-complement form, so -3 is odd.
#pragma once

#include <cstdint>

// The modulus of the case being ordered. The driver sets it when it reads a
// case's pair; the comparison only reads it, because a sort callback is handed
// nothing but the addresses of two elements.
extern int32_t case_modulus;

// Three-way comparison of two int32_t values for a qsort-style sort under
// case_modulus: -1 when the first goes before the second, +1 when it goes
// after, 0 when they are equal. Assumes case_modulus is not zero. Every call
// computes both remainders afresh and writes nothing.
int compare_by_remainder(const void* first, const void* second);

// Puts values[0..count) in the order of compare_by_remainder under
// case_modulus. Fewer than two values need no comparison, so a zero modulus
// is allowed then; otherwise case_modulus must not be zero.
void order_case(int32_t* values, int32_t count);
