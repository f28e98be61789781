#include "order.hpp"

#include <algorithm>

int32_t case_modulus = 0;

namespace {

// Truncating remainder, widened so that INT32_MIN % -1 (mathematically 0)
// cannot trap the way the 32-bit division would.
int64_t remainder_of(int32_t value, int32_t modulus) {
  return static_cast<int64_t>(value) % static_cast<int64_t>(modulus);
}

bool is_odd(int32_t value) { return (static_cast<uint32_t>(value) & 1u) != 0; }

}  // namespace

int compare_by_remainder(const void* first, const void* second) {
  const int32_t x = *static_cast<const int32_t*>(first);
  const int32_t y = *static_cast<const int32_t*>(second);
  const int64_t rx = remainder_of(x, case_modulus);
  const int64_t ry = remainder_of(y, case_modulus);
  if (rx != ry) return rx < ry ? -1 : 1;
  const bool x_odd = is_odd(x);
  if (x_odd != is_odd(y)) return x_odd ? -1 : 1;
  if (x == y) return 0;
  // Odd values descend and even values ascend.
  if (x_odd) return x > y ? -1 : 1;
  return x < y ? -1 : 1;
}

void order_case(int32_t* values, int32_t count) {
  if (count < 2) return;
  std::sort(values, values + count, [](int32_t a, int32_t b) {
    return compare_by_remainder(&a, &b) < 0;
  });
}
