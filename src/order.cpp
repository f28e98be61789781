#include "order.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dispatch.hpp"
#include "key_sort.hpp"

namespace {

static_assert(KEY_BITS <= SORT_KEY_BITS, "the key sort must take a key");
static_assert(MAX_CASE_VALUES <= MOST_SORTED_KEYS, "and all keys of a case");

// The span of values[0..count): the highest less the lowest, as unsigned.
struct ValueRange {
  int32_t lowest;
  uint32_t span;
};

[[gnu::always_inline]] inline ValueRange value_range(const int32_t* values,
                                                     int32_t count) {
  int32_t lowest = values[0];
  int32_t highest = values[0];
  for (int32_t i = 1; i < count; ++i) {
    lowest = std::min(lowest, values[i]);
    highest = std::max(highest, values[i]);
  }
  return ValueRange{
      lowest, static_cast<uint32_t>(highest) - static_cast<uint32_t>(lowest)};
}

// The order's scratch, one case at a time on each thread: the keys of a
// case, and for a case of close values the count of each value (then the
// place of its first) and the distinct values with their order.
thread_local uint64_t case_keys[MAX_CASE_VALUES + SORT_PADDING];
thread_local uint16_t case_value_counts[NARROW_SPAN];
thread_local int32_t case_distinct[NARROW_SPAN];
thread_local uint16_t case_distinct_places[NARROW_SPAN];

// Makes the keys of values[0..count) in keys[0..count), each with its
// place: in a loop of its own, which compilers can turn into vector
// instructions.
[[gnu::always_inline]] inline void make_keys(const int32_t* values,
                                             int32_t count,
                                             const KeyScheme& scheme,
                                             uint64_t* keys) {
  for (int32_t i = 0; i < count; ++i) {
    keys[i] = with_place(order_key(values[i], scheme), i);
  }
}

// Orders a case as order_case promises. It has no kernels of its own, but
// its build for AVX2 makes the keys four at a time.
struct OrderPlaces {
  template <typename Isa>
  [[gnu::always_inline]] static void run(const int32_t* values, int32_t count,
                                         int32_t modulus, uint16_t* places) {
    if (count > sort_limits(Isa{}).by_bytes) {
      const ValueRange range = value_range(values, count);
      if (range.span < NARROW_SPAN) {
        order_narrow<Isa>(values, count, modulus, range, places);
        return;
      }
    }
    order_by_keys<Isa>(values, count, modulus, places);
  }

  // Orders a case whose values lie within NARROW_SPAN of each other: the
  // values are counted, the distinct ones ordered by their keys, and each
  // value then takes the next place of its own.
  template <typename Isa>
  [[gnu::always_inline]] static void order_narrow(const int32_t* values,
                                                  int32_t count,
                                                  int32_t modulus,
                                                  ValueRange range,
                                                  uint16_t* places) {
    // The scratch holds NARROW_SPAN values, and a wider range would be
    // written past it: the bound is checked here as well as by the caller,
    // in every build, so that a wrong test there stops the program and not
    // only a run under the sanitizers. Inlined, the check costs nothing.
    if (range.span >= NARROW_SPAN) std::abort();
    const auto offset = [range](int32_t value) {
      return static_cast<uint32_t>(value) - static_cast<uint32_t>(range.lowest);
    };
    uint16_t* const counts = case_value_counts;
    std::memset(counts, 0, (range.span + 1) * sizeof counts[0]);
    // Unrolled, as is the loop that places the values, so that their time
    // does not move with where their code happens to lie.
#pragma GCC unroll 4
    for (int32_t i = 0; i < count; ++i) ++counts[offset(values[i])];
    int32_t distinct = 0;
    for (uint32_t k = 0; k <= range.span; ++k) {
      case_distinct[distinct] =
          static_cast<int32_t>(static_cast<uint32_t>(range.lowest) + k);
      distinct += counts[k] != 0 ? 1 : 0;
    }
    order_by_keys<Isa>(case_distinct, distinct, modulus, case_distinct_places);
    uint32_t next = 0;
    for (int32_t j = 0; j < distinct; ++j) {
      uint16_t& first = counts[offset(case_distinct[case_distinct_places[j]])];
      const uint32_t many = first;
      first = static_cast<uint16_t>(next);
      next += many;
    }
#pragma GCC unroll 4
    for (int32_t i = 0; i < count; ++i) {
      places[counts[offset(values[i])]++] = static_cast<uint16_t>(i);
    }
  }

  // Orders a case by the keys of its values.
  template <typename Isa>
  [[gnu::always_inline]] static void order_by_keys(const int32_t* values,
                                                   int32_t count,
                                                   int32_t modulus,
                                                   uint16_t* places) {
    if (count < 2) {
      if (count == 1) places[0] = 0;
      return;
    }
    // Keys of equal values differ only in their places, and the order of
    // those does not matter.
    make_keys(values, count, key_scheme(modulus), case_keys);
    sort_keys(case_keys, count, places, Isa{});
  }
};

}  // namespace

void order_case(const int32_t* values, int32_t count, int32_t modulus,
                uint16_t* places) {
  // Fewer than two values have one order, which needs no kernel.
  if (count < 2) {
    if (count == 1) places[0] = 0;
    return;
  }
  run_kernels<OrderPlaces>(values, count, modulus, places);
}
