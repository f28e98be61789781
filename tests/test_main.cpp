// The test runner for the suites that link the program's modules. Besides
// GoogleTest's own flags it takes --kernels=baseline or --kernels=avx2, so
// that one build's tests can be run again with the kernels that this
// processor would not be given; it refuses kernels the build does not hold
// or the processor cannot run, rather than testing something else.

#include "test_main.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "dispatch.hpp"

bool kernels_forced = false;
Kernels forced_kernels = Kernels::baseline;

namespace {

constexpr char KERNELS_FLAG[] = "--kernels=";

bool parse_kernels(const char* name, Kernels* kernels) {
  if (std::strcmp(name, "baseline") == 0) {
    *kernels = Kernels::baseline;
    return true;
  }
  if (std::strcmp(name, "avx2") == 0) {
    *kernels = Kernels::avx2;
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    Kernels kernels = Kernels::baseline;
    if (std::strncmp(argument, KERNELS_FLAG, sizeof KERNELS_FLAG - 1) != 0 ||
        !parse_kernels(argument + sizeof KERNELS_FLAG - 1, &kernels)) {
      std::fprintf(stderr, "%s: unknown argument \"%s\"; expected %s or %s\n",
                   argv[0], argument, "--kernels=baseline", "--kernels=avx2");
      return 2;
    }
    if (!build_has(kernels)) {
      std::fprintf(stderr, "%s: this build does not hold the %s kernels\n",
                   argv[0], kernels_name(kernels));
      return 2;
    }
    if (choose_kernels(cpu_features()) != Kernels::avx2 &&
        kernels == Kernels::avx2) {
      std::fprintf(stderr, "%s: this processor cannot run the avx2 kernels\n",
                   argv[0]);
      return 2;
    }
    use_kernels(kernels);
    kernels_forced = true;
    forced_kernels = kernels;
  }
  // The test list is read by CMake's test discovery, so nothing else may
  // go into it.
  if (!GTEST_FLAG_GET(list_tests)) {
    std::printf("kernels: %s%s\n", kernels_name(kernels_in_use()),
                kernels_forced ? " (forced)" : "");
  }
  return RUN_ALL_TESTS();
}
