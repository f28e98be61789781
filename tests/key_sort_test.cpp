// The key sort on keys made for it, with the kernels in use: on both sides
// of each limit between two ways of sorting, and of FEW_SHARED, with keys
// spread over the whole width, keys that crowd into part of it, keys that
// differ in their lowest bits only or not at all, and the most keys the
// sort takes. Whichever way a count takes, the places must come out in the
// order of the keys.

#include "key_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace {

constexpr uint64_t WIDEST_KEY = (uint64_t{1} << SORT_KEY_BITS) - 1;

struct SortKeys {
  template <typename Isa>
  static void run(uint64_t* keys, int32_t count, uint16_t* places) {
    sort_keys(keys, count, places, Isa{});
  }
};

// The places of `keys` in their order, by the key sort.
std::vector<uint16_t> sorted_places(const std::vector<uint64_t>& keys) {
  const auto count = static_cast<int32_t>(keys.size());
  std::vector<uint64_t> with_places(keys.size() + SORT_PADDING);
  for (int32_t i = 0; i < count; ++i) {
    with_places[static_cast<size_t>(i)] =
        with_place(keys[static_cast<size_t>(i)], i);
  }
  std::vector<uint16_t> places(keys.size());
  run_kernels<SortKeys>(with_places.data(), count, places.data());
  return places;
}

// The same by std::stable_sort: equal keys in the order of their places.
std::vector<uint16_t> expected_places(const std::vector<uint64_t>& keys) {
  std::vector<uint16_t> places(keys.size());
  std::iota(places.begin(), places.end(), uint16_t{0});
  std::stable_sort(
      places.begin(), places.end(),
      [&keys](uint16_t a, uint16_t b) { return keys[a] < keys[b]; });
  return places;
}

// Keys of the kinds that take different ways through the sort.
enum class Kind {
  spread,      // over the whole width
  crowded,     // half of them within a narrow band, as remainders crowd
  low_bits,    // differing in their lowest 10 bits only
  lowest_bit,  // differing in their lowest bit only
  equal,       // all the same, so that only their places differ
  one_apart,   // all the same but one
  extremes,    // 0 and the widest key
  descending,  // spread, in descending order, down to 2, 1 and 0
  few_shared,  // spread, with FEW_SHARED of them equal
  more_shared  // spread, with FEW_SHARED + 1 of them equal
};

const struct {
  Kind kind;
  const char* name;
} KINDS[] = {
    {Kind::spread, "spread"},         {Kind::crowded, "crowded"},
    {Kind::low_bits, "low bits"},     {Kind::lowest_bit, "lowest bit"},
    {Kind::equal, "equal"},           {Kind::one_apart, "one apart"},
    {Kind::extremes, "extremes"},     {Kind::descending, "descending"},
    {Kind::few_shared, "few shared"}, {Kind::more_shared, "more shared"},
};

std::vector<uint64_t> make_keys(Kind kind, int32_t count,
                                std::mt19937_64& random) {
  std::uniform_int_distribution<uint64_t> any(0, WIDEST_KEY);
  std::uniform_int_distribution<uint64_t> low(0, 1023);
  const uint64_t base = any(random) & ~uint64_t{1023};
  std::vector<uint64_t> keys(static_cast<size_t>(count));
  for (size_t i = 0; i < keys.size(); ++i) {
    switch (kind) {
      case Kind::spread:
        keys[i] = any(random);
        break;
      case Kind::crowded:
        keys[i] = i % 2 == 0 ? any(random) : base + low(random);
        break;
      case Kind::low_bits:
        keys[i] = base + low(random);
        break;
      case Kind::lowest_bit:
        keys[i] = base + (low(random) & 1);
        break;
      case Kind::equal:
        keys[i] = base;
        break;
      case Kind::one_apart:
        keys[i] = i == 0 ? any(random) : base;
        break;
      case Kind::extremes:
        keys[i] = i % 3 == 0 ? 0 : WIDEST_KEY;
        break;
      case Kind::descending:
        keys[i] = i < 3 ? i : any(random);
        break;
      case Kind::few_shared:
      case Kind::more_shared: {
        // The lowest keys, so that the insertion sort has to move keys to
        // the very front.
        const uint32_t shared =
            kind == Kind::few_shared ? FEW_SHARED : FEW_SHARED + 1;
        keys[i] = i < shared ? 0 : any(random);
        break;
      }
    }
  }
  if (kind == Kind::descending) {
    std::sort(keys.rbegin(), keys.rend());
  } else {
    std::shuffle(keys.begin(), keys.end(), random);
  }
  return keys;
}

TEST(SortKeys, EveryKindOfKeysOnBothSidesOfEachLimit) {
  const SortLimits limits = sort_limits(kernels_in_use());
  // Every number of groups that the ranking has, and each limit after.
  std::vector<int32_t> counts;
  for (int32_t count = 1; count <= limits.ranked + 1; ++count) {
    counts.push_back(count);
  }
  for (const int32_t limit : {limits.by_bytes, limits.by_top_bits}) {
    for (const int32_t count : {limit - 1, limit, limit + 1}) {
      counts.push_back(count);
    }
  }
  counts.push_back(MOST_SORTED_KEYS);
  std::mt19937_64 random(3);
  for (const int32_t count : counts) {
    for (const auto& kind : KINDS) {
      const std::vector<uint64_t> keys = make_keys(kind.kind, count, random);
      ASSERT_EQ(sorted_places(keys), expected_places(keys))
          << count << " keys, " << kind.name;
    }
  }
}

// The sort writes no further past the keys than SORT_PADDING.
TEST(SortKeys, WritesNoFurtherThanThePadding) {
  const SortLimits limits = sort_limits(kernels_in_use());
  std::mt19937_64 random(5);
  for (int32_t count = 1; count <= limits.ranked + 1; ++count) {
    const std::vector<uint64_t> keys = make_keys(Kind::spread, count, random);
    std::vector<uint64_t> with_places(keys.size() + SORT_PADDING + 1);
    for (int32_t i = 0; i < count; ++i) {
      with_places[static_cast<size_t>(i)] =
          with_place(keys[static_cast<size_t>(i)], i);
    }
    const uint64_t guard = 0x5A5A5A5A5A5A5A5Au;
    with_places.back() = guard;
    std::vector<uint16_t> places(keys.size());
    run_kernels<SortKeys>(with_places.data(), count, places.data());
    EXPECT_EQ(with_places.back(), guard) << count << " keys";
  }
}

}  // namespace
