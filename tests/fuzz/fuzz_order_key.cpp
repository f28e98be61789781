// libFuzzer entry point for the order key and the sort built on it. For
// every value the key must give the value back; neighbouring keys must
// compare as compare_by_remainder compares their values; and order_case
// must put the values where std::sort with compare_by_remainder does.
//
// Input: one byte of layout, four bytes of modulus (little-endian), then the
// values. The layout's low two bits give the width of a value, 1 to 4 bytes,
// sign-extended, since narrow values crowd into few remainders. With bit 2
// set, each value whose raw form is odd becomes that many times the modulus
// plus a constant from the high four bits: so many values share one
// remainder while the rest spread out.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "order.hpp"

namespace {

[[noreturn]] void fail(const char* what, int32_t modulus, int32_t x,
                       int32_t y) {
  std::fprintf(stderr, "fuzz_order_key: %s (modulus %d, values %d and %d)\n",
               what, modulus, x, y);
  std::abort();
}

// The little-endian integer of `width` bytes at `bytes`, sign-extended.
int32_t load(const uint8_t* bytes, size_t width) {
  uint32_t word = 0;
  for (size_t i = width; i > 0; --i) word = word << 8 | bytes[i - 1];
  const unsigned unused = 32 - 8 * static_cast<unsigned>(width);
  return static_cast<int32_t>(word << unused) >> unused;
}

int sign(int n) { return (n > 0) - (n < 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint8_t layout = data[0];
  const int32_t modulus = load(data + 1, 4);
  // A zero modulus orders nothing; the case loop never asks for it.
  if (modulus == 0) return 0;
  const size_t width = 1 + (layout & 3u);
  const bool multiples = (layout & 4u) != 0;
  const auto constant = static_cast<uint32_t>((layout >> 4) - 8);

  std::vector<int32_t> values;
  for (size_t at = 5; at + width <= size &&
                      values.size() < static_cast<size_t>(MAX_CASE_VALUES);
       at += width) {
    const int32_t raw = load(data + at, width);
    if (multiples && (raw & 1) != 0) {
      values.push_back(static_cast<int32_t>(static_cast<uint32_t>(raw) *
                                                static_cast<uint32_t>(modulus) +
                                            constant));
    } else {
      values.push_back(raw);
    }
  }

  case_modulus = modulus;
  const KeyScheme scheme = key_scheme(modulus);
  for (size_t i = 0; i < values.size(); ++i) {
    const int32_t x = values[i];
    const uint64_t kx = order_key(x, scheme);
    if (kx >= uint64_t{1} << KEY_BITS) {
      fail("the key is wider than KEY_BITS", modulus, x, x);
    }
    if (i + 1 < values.size()) {
      const int32_t y = values[i + 1];
      const uint64_t ky = order_key(y, scheme);
      const int by_key = kx < ky ? -1 : kx > ky ? 1 : 0;
      if (by_key != sign(compare_by_remainder(&x, &y))) {
        fail("the keys and compare_by_remainder disagree", modulus, x, y);
      }
    }
  }

  std::vector<int32_t> expected = values;
  std::sort(expected.begin(), expected.end(), [](int32_t a, int32_t b) {
    return compare_by_remainder(&a, &b) < 0;
  });
  std::vector<uint16_t> places(values.size());
  order_case(values.data(), static_cast<int32_t>(values.size()), modulus,
             places.data());
  std::vector<bool> taken(values.size());
  for (size_t i = 0; i < places.size(); ++i) {
    if (places[i] >= values.size() || taken[places[i]]) {
      fail("order_case gives a place twice or out of range", modulus,
           static_cast<int32_t>(places[i]), static_cast<int32_t>(i));
    }
    taken[places[i]] = true;
    if (values[places[i]] != expected[i]) {
      fail("order_case puts a different value here", modulus, values[places[i]],
           expected[i]);
    }
  }
  return 0;
}
