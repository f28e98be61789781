// The order of whole cases, against std::sort by compare_by_remainder: by
// worked examples, at every size where the key sort changes its way of
// sorting, and for cases of close values, which are ordered by their
// distinct values, on both sides of each of that path's limits.

#include "order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "key_sort.hpp"

namespace {

struct OrderCase {
  const char* name;
  int32_t modulus;
  std::vector<int32_t> values;
  std::vector<int32_t> expected;
};

std::vector<int32_t> ordered(int32_t modulus,
                             const std::vector<int32_t>& values) {
  // The order reads values[0..count) only. Past them lies a copy of the
  // first, as a buffer that the case loop fills case after case holds
  // values of earlier cases: reading it would not change the range.
  std::vector<int32_t> buffer = values;
  if (!buffer.empty()) buffer.push_back(buffer.front());
  std::vector<uint16_t> places(values.size());
  order_case(buffer.data(), static_cast<int32_t>(values.size()), modulus,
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

std::vector<int32_t> sorted_by_comparison(int32_t modulus,
                                          std::vector<int32_t> values) {
  case_modulus = modulus;
  std::sort(values.begin(), values.end(), [](int32_t a, int32_t b) {
    return compare_by_remainder(&a, &b) < 0;
  });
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

TEST(OrderCase, CasesOfEverySizeMatchASortByTheComparison) {
  // Every way of sorting, on both sides of each change: ranking by every
  // number of groups of four keys, the sort by top bits, radix sorts of
  // byte digits and of wide ones.
  const SortLimits limits = sort_limits(kernels_in_use());
  std::vector<int32_t> counts;
  for (int32_t count = 2; count <= limits.ranked + 4; ++count) {
    counts.push_back(count);
  }
  for (const int32_t limit : {limits.by_bytes, limits.by_top_bits}) {
    for (const int32_t count : {limit - 1, limit, limit + 1}) {
      counts.push_back(count);
    }
  }
  counts.push_back(MAX_CASE_VALUES);
  std::mt19937 random(5);
  std::uniform_int_distribution<int32_t> any(INT_MIN, INT_MAX);
  std::uniform_int_distribution<int32_t> small(-50, 50);
  for (const int32_t modulus : {1, -2, 1000, 99991, INT_MIN, INT_MAX}) {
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
        EXPECT_EQ(ordered(modulus, values),
                  sorted_by_comparison(modulus, values))
            << count << " values mod " << modulus
            << (crowded ? ", half crowded" : ", spread");
      }
    }
  }
}

// Cases whose values lie close together, whose keys differ only in their
// lowest digits; those of more values than the radix sort of bytes takes
// are ordered by their distinct values. On both sides of that count and of
// NARROW_SPAN, at the ends of the int32 range too, with the lowest and the
// highest value of the span each drawn once at least, at random places.
TEST(OrderCase, CasesOfCloseValuesMatchASortByTheComparison) {
  const SortLimits limits = sort_limits(kernels_in_use());
  const int32_t fewest = limits.by_bytes + 1;
  std::mt19937 random(7);
  for (const int32_t lowest :
       {INT_MIN, -50, static_cast<int32_t>(INT_MAX - NARROW_SPAN - 1)}) {
    for (const uint32_t span :
         {0u, 1u, 100u, NARROW_SPAN - 1, NARROW_SPAN, NARROW_SPAN + 1}) {
      std::uniform_int_distribution<uint32_t> within(0, span);
      for (const int32_t modulus : {1, -2, 3, 1000, INT_MIN}) {
        for (const int32_t count : {33, 100, fewest - 1, fewest, fewest + 1,
                                    limits.by_top_bits + 1, MAX_CASE_VALUES}) {
          std::vector<int32_t> values(static_cast<size_t>(count));
          for (int32_t& value : values) {
            value = static_cast<int32_t>(static_cast<uint32_t>(lowest) +
                                         within(random));
          }
          values[0] = lowest;
          values[1] =
              static_cast<int32_t>(static_cast<uint32_t>(lowest) + span);
          std::shuffle(values.begin(), values.end(), random);
          EXPECT_EQ(ordered(modulus, values),
                    sorted_by_comparison(modulus, values))
              << count << " values from " << lowest << " within " << span
              << " mod " << modulus;
        }
      }
    }
  }
}

// The range of a case takes in every one of its values: a highest or a
// lowest value that occurs once, at the first place, the second or the
// last, far from the others or close to them.
TEST(OrderCase, AnExtremeValueAnywhereIsKept) {
  const int32_t fewest = sort_limits(kernels_in_use()).by_bytes + 1;
  for (const int32_t count : {fewest, MAX_CASE_VALUES}) {
    for (const int32_t extreme : {100000, 2, -1, -100000}) {
      for (const int32_t place : {0, 1, count - 1}) {
        std::vector<int32_t> values(static_cast<size_t>(count), 1);
        values[static_cast<size_t>(place == 0 ? 1 : 0)] = 0;
        values[static_cast<size_t>(place)] = extreme;
        EXPECT_EQ(ordered(7, values), sorted_by_comparison(7, values))
            << count << " values, " << extreme << " at " << place;
      }
    }
  }
}

}  // namespace
