#include "order.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

namespace {

struct OrderCase {
  const char* name;
  int32_t modulus;
  std::vector<int32_t> values;
  std::vector<int32_t> expected;
};

std::vector<int32_t> ordered(int32_t modulus, std::vector<int32_t> values) {
  case_modulus = modulus;
  order_case(values.data(), static_cast<int32_t>(values.size()));
  return values;
}

TEST(OrderCase, WorkedExamples) {
  const OrderCase cases[] = {
      {"remainder then parity", 3, {1, 2, 3, 4, 5, 6}, {3, 6, 1, 4, 5, 2}},
      {"negative modulus", -3, {1, 2, 3, 4, 5, 6}, {3, 6, 1, 4, 5, 2}},
      {"negative remainders first", 3, {-1, -2, 2, 1}, {-2, -1, 1, 2}},
      {"odd descending", 10, {1, 11, 21}, {21, 11, 1}},
      {"even ascending", 10, {22, 2, 12}, {2, 12, 22}},
      {"odd before even", 3, {1, 4, 7, 10}, {7, 1, 4, 10}},
      {"negative odd and even", 3, {-1, -4, -7}, {-1, -7, -4}},
      {"modulus one", 1, {5, -5, 0, 3, -3, 8, -8}, {5, 3, -3, -5, -8, 0, 8}},
      {"duplicates", 5, {7, 2, 7, 2}, {7, 7, 2, 2}},
      {"driver example", 10, {21, 2, 11}, {21, 11, 2}},
      {"INT_MIN by -1 has remainder 0",
       -1,
       {INT_MIN, 5, INT_MAX, 0, -1},
       {INT_MAX, 5, -1, INT_MIN, 0}},
      {"INT_MIN modulus",
       INT_MIN,
       {INT_MIN, INT_MAX, -1, 0, 1},
       {-1, INT_MIN, 0, 1, INT_MAX}},
      {"zero modulus, one value", 0, {42}, {42}},
      {"zero modulus, no values", 0, {}, {}},
  };
  for (const OrderCase& c : cases) {
    EXPECT_EQ(ordered(c.modulus, c.values), c.expected) << c.name;
  }
}

TEST(CompareByRemainder, IsThreeWayAndAntisymmetric) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> any(INT_MIN, INT_MAX);
  const int32_t moduli[] = {1, -1, 2, -2, 3, 1000, INT_MIN, INT_MAX};
  for (const int32_t modulus : moduli) {
    case_modulus = modulus;
    for (int i = 0; i < 2000; ++i) {
      const int32_t x = any(random);
      const int32_t y = i % 4 == 0 ? x : any(random);
      const int forward = compare_by_remainder(&x, &y);
      const int backward = compare_by_remainder(&y, &x);
      ASSERT_TRUE(forward == -1 || forward == 0 || forward == 1);
      ASSERT_EQ(forward, -backward) << x << " vs " << y << " mod " << modulus;
      ASSERT_EQ(forward == 0, x == y) << x << " vs " << y;
    }
  }
}

}  // namespace
