// Prints the kernels a run takes on this processor ("portable", "sse2" or
// "avx2"), so that a test can check the choice in a build that has no test
// runner, such as the Windows builds under Wine.
#include <cstdio>

#include "dispatch.hpp"

int main() {
  std::printf("%s\n", kernels_name(kernels_in_use()));
  return 0;
}
