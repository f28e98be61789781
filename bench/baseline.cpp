// The baseline: the program as it is usually first written, with the
// standard formatted calls and qsort. The benchmark times remsort against
// it and checks that both write the same bytes. It orders with remsort's
// own compare_by_remainder, so only reading, sorting and writing differ,
// and it expects valid input.

#include <cstdio>
#include <cstdlib>

#include "case_loop.hpp"
#include "order.hpp"

namespace {

int32_t values[MAX_CASE_VALUES];

}  // namespace

int main() {
  int n = 0;
  while (std::scanf("%d%d", &n, &case_modulus) == 2 &&
         !(n == 0 && case_modulus == 0)) {
    for (int i = 0; i < n; ++i) std::scanf("%d", &values[i]);
    std::qsort(values, static_cast<size_t>(n), sizeof(int32_t),
               compare_by_remainder);
    std::printf("%d %d\n", n, case_modulus);
    for (int i = 0; i < n; ++i) std::printf("%d\n", values[i]);
  }
  std::printf("0 0\n");
  return 0;
}
