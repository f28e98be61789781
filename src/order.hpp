// The order of a case: where each value goes, by the rule of
// order_rule.hpp, found by sorting the values' keys (key_sort.hpp) or, for
// a large case of values close together, by counting its distinct values.
#pragma once

#include <cstdint>

#include "order_rule.hpp"

// The most values a case can have; the order's fixed storage holds this
// many.
constexpr int32_t MAX_CASE_VALUES = 10001;

// A case too large for the key sort's radix sort of byte digits (more
// than sort_limits(...).by_bytes values) whose highest value is less than
// NARROW_SPAN above its lowest is ordered by its distinct values: they are
// few, and their order gives every value's place by one pass of counting.
// Repetitive data and short values make such cases, and their keys, folded
// by parity, spread too far to spare the radix sort any pass.
constexpr uint32_t NARROW_SPAN = 4096;

// Sets places[0..count) to the places of values[0..count) in the order of
// compare_by_remainder under `modulus`: values[places[0]] goes first. For
// 0 <= count <= MAX_CASE_VALUES. Fewer than two values need no comparison,
// so a zero modulus is allowed then; otherwise it must not be zero. The
// order works in about 270 KB of static scratch of its own and of the key
// sort's, so one case is ordered at a time. Reads values[0..count) only.
void order_case(const int32_t* values, int32_t count, int32_t modulus,
                uint16_t* places);
