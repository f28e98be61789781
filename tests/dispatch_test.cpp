// Dispatch: which kernels a processor is given, whether the processor test
// reads the processor right, whether the kernels in use are the ones
// run, and whether each configuration of the build holds the kernels its
// setting names.

#include "dispatch.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>

#include "test_main.hpp"

namespace {

TEST(ChooseKernels, Avx2OnlyWithAllFourFeatures) {
  // Every processor that lacks one feature, and the one with all four.
  struct Choice {
    CpuFeatures features;
    Kernels where_built;  // in a build that holds the AVX2 kernels
  };
  const Choice choices[] = {
      {{false, false, false, false}, Kernels::baseline},
      {{false, true, true, true}, Kernels::baseline},
      {{true, false, true, true}, Kernels::baseline},
      {{true, true, false, true}, Kernels::baseline},
      {{true, true, true, false}, Kernels::baseline},
      {{true, true, true, true}, Kernels::avx2},
  };
  for (const Choice& choice : choices) {
    const CpuFeatures& features = choice.features;
    EXPECT_EQ(choose_kernels(features),
              build_has(Kernels::avx2) ? choice.where_built : Kernels::baseline)
        << "avx2 " << features.avx2 << ", bmi1 " << features.bmi1 << ", bmi2 "
        << features.bmi2 << ", popcnt " << features.popcnt;
  }
}

// The builtin answers with the feature's own bit of a mask, which may be
// any bit, the sign bit too.
TEST(CpuFeatures, FromTheProcessorsAnswers) {
  struct Answers {
    int avx2, bmi1, bmi2, popcnt;
    CpuFeatures features;
  };
  const Answers table[] = {
      {0, 0, 0, 0, {false, false, false, false}},
      {1, 1, 1, 1, {true, true, true, true}},
      {1 << 10, 1 << 3, 1 << 8, 1 << 23, {true, true, true, true}},
      {INT_MIN, 0, 2, 0, {true, false, true, false}},
      {0, 4096, 0, INT_MIN, {false, true, false, true}},
  };
  for (const Answers& answers : table) {
    const CpuFeatures features = features_from_answers(
        answers.avx2, answers.bmi1, answers.bmi2, answers.popcnt);
    EXPECT_EQ(features.avx2, answers.features.avx2) << answers.avx2;
    EXPECT_EQ(features.bmi1, answers.features.bmi1) << answers.bmi1;
    EXPECT_EQ(features.bmi2, answers.features.bmi2) << answers.bmi2;
    EXPECT_EQ(features.popcnt, answers.features.popcnt) << answers.popcnt;
  }
}

#if defined(__x86_64__) || defined(__i386__)
constexpr bool BUILT_FOR_X86 = true;
#else
constexpr bool BUILT_FOR_X86 = false;
#endif

// The words of the first "flags" line of /proc/cpuinfo, which the kernel
// fills from the processor's own answers; false when there is none, as
// off Linux, or when they are not the build's: off x86, and under
// qemu-user, whose programs read the host's file.
bool cpuinfo_flags(std::set<std::string>* flags) {
  if (!BUILT_FOR_X86) return false;
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.compare(0, 5, "flags") != 0) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream words(line.substr(colon + 1));
    std::string word;
    while (words >> word) flags->insert(word);
    return true;
  }
  return false;
}

TEST(CpuFeatures, AgreeWithProcCpuinfo) {
  std::set<std::string> flags;
  if (!cpuinfo_flags(&flags)) GTEST_SKIP() << "no flags in /proc/cpuinfo";
  const CpuFeatures features = cpu_features();
  EXPECT_EQ(features.avx2, flags.count("avx2") == 1);
  EXPECT_EQ(features.bmi1, flags.count("bmi1") == 1);
  EXPECT_EQ(features.bmi2, flags.count("bmi2") == 1);
  EXPECT_EQ(features.popcnt, flags.count("popcnt") == 1);
}

TEST(KernelsInUse, Avx2WhereTheBuildAndTheProcessorHaveIt) {
  if (kernels_forced) {
    EXPECT_EQ(kernels_in_use(), forced_kernels);
    return;
  }
  std::set<std::string> flags;
  if (!cpuinfo_flags(&flags)) GTEST_SKIP() << "no flags in /proc/cpuinfo";
  const bool processor_runs_avx2 =
      flags.count("avx2") == 1 && flags.count("bmi1") == 1 &&
      flags.count("bmi2") == 1 && flags.count("popcnt") == 1;
  const Kernels expected = build_has(Kernels::avx2) && processor_runs_avx2
                               ? Kernels::avx2
                               : Kernels::baseline;
  EXPECT_EQ(kernels_in_use(), expected);
}

// A body for run_kernels that tells which build of itself was run.
struct BuildThatRan {
  template <typename Isa>
  static Kernels run() {
    return std::is_same<Isa, Avx2>::value ? Kernels::avx2 : Kernels::baseline;
  }
};

// The code that is written once for both builds runs the build of the
// kernels in use, whichever that is: the forced-baseline run of the tests
// checks the baseline build, the others the build this processor is given.
TEST(RunKernels, RunsTheBuildOfTheKernelsInUse) {
  EXPECT_EQ(run_kernels<BuildThatRan>(), kernels_in_use());
}

#ifdef REMSORT_TEST_KERNELS_SETTING
// Each configuration of the test suite must test the kernels its setting
// names, or two of them would test the same code under different names.
TEST(KernelsSetting, TheBuildHoldsWhatTheSettingNames) {
#if defined(__i386__) || (defined(__x86_64__) && defined(_WIN32))
  GTEST_SKIP() << "only x86-64 builds outside Windows, and builds for other "
                  "machines, are listed";
#else
  struct Setting {
    const char* name;
    bool has_avx2;
    const char* baseline_name;
  };
#if defined(__x86_64__)
  const Setting settings[] = {
      {"auto", true, "sse2"},
      {"baseline", false, "sse2"},
      {"portable", false, "portable"},
  };
#elif defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const Setting settings[] = {
      {"auto", false, "neon"},
      {"baseline", false, "neon"},
      {"portable", false, "portable"},
  };
#else
  // Other machines have only the plain twins.
  const Setting settings[] = {
      {"auto", false, "portable"},
      {"baseline", false, "portable"},
      {"portable", false, "portable"},
  };
#endif
  const char* setting = REMSORT_TEST_KERNELS_SETTING;
  for (const Setting& expected : settings) {
    if (std::strcmp(setting, expected.name) != 0) continue;
    EXPECT_EQ(build_has(Kernels::avx2), expected.has_avx2) << setting;
    EXPECT_STREQ(kernels_name(Kernels::baseline), expected.baseline_name)
        << setting;
    return;
  }
  ADD_FAILURE() << "unknown kernel setting " << setting;
#endif
}
#endif

}  // namespace
