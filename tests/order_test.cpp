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

std::vector<int32_t> ordered(int32_t modulus,
                             const std::vector<int32_t>& values) {
  std::vector<uint16_t> places(values.size());
  order_case(values.data(), static_cast<int32_t>(values.size()), modulus,
             places.data());
  // Equal values must not hide a place given twice.
  std::vector<bool> taken(values.size());
  std::vector<int32_t> result;
  for (const uint16_t place : places) {
    EXPECT_FALSE(taken.at(place)) << "place " << place << " given twice";
    taken.at(place) = true;
    result.push_back(values.at(place));
  }
  return result;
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

namespace {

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

TEST(OrderCase, CasesOfEverySizeMatchASortByTheComparison) {
  std::mt19937 random(5);
  std::uniform_int_distribution<int32_t> any(INT_MIN, INT_MAX);
  std::uniform_int_distribution<int32_t> small(-50, 50);
  for (const int32_t modulus : {1, -2, 1000, 99991, INT_MIN, INT_MAX}) {
    // Every way of sorting, on both sides of each change: ranking by every
    // number of groups of four keys that any build has, the sort by top
    // bits, radix sorts of byte digits and of wide ones.
    std::vector<int32_t> counts;
    for (int32_t count = 2; count <= 68; ++count) counts.push_back(count);
    for (const int32_t count :
         {100, 384, 385, 1000, 1024, 1025, MAX_CASE_VALUES}) {
      counts.push_back(count);
    }
    for (const int32_t count : counts) {
      // Spread over the whole range, where the radix sorts may leave their
      // lowest digits to an insertion sort; and half of them multiples of
      // the modulus (wrapped), crowded into few remainders, where they may
      // not.
      for (const bool crowded : {false, true}) {
        std::vector<int32_t> values(static_cast<size_t>(count));
        for (size_t i = 0; i < values.size(); ++i) {
          values[i] =
              crowded && i % 2 == 1
                  ? static_cast<int32_t>(static_cast<uint32_t>(small(random)) *
                                         static_cast<uint32_t>(modulus))
                  : any(random);
        }
        std::vector<int32_t> expected = values;
        case_modulus = modulus;
        std::sort(expected.begin(), expected.end(), [](int32_t a, int32_t b) {
          return compare_by_remainder(&a, &b) < 0;
        });
        EXPECT_EQ(ordered(modulus, values), expected)
            << count << " values mod " << modulus
            << (crowded ? ", half crowded" : ", spread");
      }
    }
  }
}

// Cases whose values lie close together, whose keys differ only in their
// lowest digits; large ones are ordered by their distinct values. At the
// ends of the int32 range too, and just too far apart for that.
TEST(OrderCase, CasesOfCloseValuesMatchASortByTheComparison) {
  std::mt19937 random(7);
  for (const int32_t lowest : {INT_MIN, -50, INT_MAX - 4096}) {
    for (const uint32_t span : {0u, 1u, 100u, 4095u, 4096u}) {
      std::uniform_int_distribution<uint32_t> within(0, span);
      for (const int32_t modulus : {1, -2, 3, 1000, INT_MIN}) {
        for (const int32_t count :
             {33, 65, 100, 384, 385, 1000, 1024, 1025, MAX_CASE_VALUES}) {
          std::vector<int32_t> values(static_cast<size_t>(count));
          for (int32_t& value : values) {
            value = static_cast<int32_t>(static_cast<uint32_t>(lowest) +
                                         within(random));
          }
          std::vector<int32_t> expected = values;
          case_modulus = modulus;
          std::sort(expected.begin(), expected.end(), [](int32_t a, int32_t b) {
            return compare_by_remainder(&a, &b) < 0;
          });
          EXPECT_EQ(ordered(modulus, values), expected)
              << count << " values from " << lowest << " within " << span
              << " mod " << modulus;
        }
      }
    }
  }
}

}  // namespace
