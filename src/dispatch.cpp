/*
 * Asks the processor for its features during static initialization and keeps the resulting choice
 * in one variable, which run_kernels reads at each call in an AVX2 build and use_kernels can
 * overwrite.
 */
#include "dispatch.hpp"

Kernels choose_kernels(CpuFeatures features) {
  const bool runs_avx2_build =
      features.avx2 && features.bmi1 && features.bmi2 && features.popcnt;
  // REMSORT_AVX2 is 0 or 1, so a build without AVX2 yields baseline whatever the features.
  return REMSORT_AVX2 && runs_avx2_build ? Kernels::avx2 : Kernels::baseline;
}

CpuFeatures features_from_answers(int avx2, int bmi1, int bmi2, int popcnt) {
  return CpuFeatures{avx2 != 0, bmi1 != 0, bmi2 != 0, popcnt != 0};
}

CpuFeatures cpu_features() {
#if defined(__x86_64__) || defined(__i386__)
  // Needed before the first question when that comes before main.
  __builtin_cpu_init();
  return features_from_answers(
      __builtin_cpu_supports("avx2"), __builtin_cpu_supports("bmi"),
      __builtin_cpu_supports("bmi2"), __builtin_cpu_supports("popcnt"));
#else
  return CpuFeatures{false, false, false, false};
#endif
}

// Before this initializer runs the variable is zero, which is Kernels::baseline, so an earlier
// static initializer still gets runnable kernels.
Kernels selected_kernels = choose_kernels(cpu_features());

bool build_has(Kernels kernels) {
  return kernels == Kernels::baseline || REMSORT_AVX2;
}

void use_kernels(Kernels kernels) { selected_kernels = kernels; }

const char* kernels_name(Kernels kernels) {
  if (kernels == Kernels::avx2) return "avx2";
  if (REMSORT_SSE2) return "sse2";
  return REMSORT_NEON ? "neon" : "portable";
}
