// The rule: compare_by_remainder is a three-way comparison, and the keys
// compare as it does, for every kind of modulus and at the values where
// remainders, parities and quotients change.

#include "order_rule.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

namespace {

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

int sign_of_difference(uint64_t a, uint64_t b) { return a < b ? -1 : a > b; }

// Values where remainders, parities and quotients change, for `modulus`.
std::vector<int32_t> boundary_values(int32_t modulus) {
  std::vector<int32_t> values = {
      INT_MIN, INT_MIN + 1, INT_MIN + 2, -2, -1, 0, 1, 2, INT_MAX, INT_MAX - 1};
  const int64_t d = modulus < 0 ? -int64_t{modulus} : modulus;
  for (const int64_t base :
       {int64_t{0}, 7 * d, -7 * d, int64_t{INT_MAX} / d * d,
        int64_t{INT_MIN} / d * d}) {
    for (int64_t delta = -2; delta <= 2; ++delta) {
      const int64_t v = base + delta;
      if (v >= INT_MIN && v <= INT_MAX)
        values.push_back(static_cast<int32_t>(v));
    }
  }
  return values;
}

TEST(OrderKey, AgreesWithTheComparison) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int32_t> any(INT_MIN, INT_MAX);
  // Just above a power of two, the multiplier that stands in for division
  // comes nearest 2^32.
  const int32_t p30 = 1 << 30;
  std::vector<int32_t> moduli = {
      1,       -1,       2,       3,       -3,          5,
      7,       1000,     -1000,   65536,   65537,       p30 - 1,
      p30 + 1, -p30 - 1, INT_MAX, INT_MIN, INT_MIN + 1, -2};
  for (int i = 0; i < 20; ++i) {
    const int32_t m = any(random);
    moduli.push_back(m == 0 ? 5 : m);
  }
  for (const int32_t modulus : moduli) {
    case_modulus = modulus;
    const KeyScheme scheme = key_scheme(modulus);
    std::vector<int32_t> values = boundary_values(modulus);
    for (int i = 0; i < 300; ++i) values.push_back(any(random));
    for (const int32_t x : values) {
      const uint64_t key = order_key(x, scheme);
      ASSERT_LT(key, uint64_t{1} << KEY_BITS) << x << " mod " << modulus;
      for (const int32_t y : values) {
        ASSERT_EQ(sign_of_difference(key, order_key(y, scheme)),
                  compare_by_remainder(&x, &y))
            << x << " vs " << y << " mod " << modulus;
      }
    }
  }
}

}  // namespace
