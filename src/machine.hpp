// The hot loops of the reader and of the order are built twice on x86-64:
// for the baseline instruction set the program is built for, and for
// machines with AVX2, BMI1 and BMI2, whose wider instructions and
// three-operand forms take fewer of them. Which build runs is decided by
// the machine at hand, so the program still runs everywhere.
#pragma once

// Windows is left out: its stack keeps only 16-byte alignment, which the
// compiler's 32-byte spills do not always respect. REMSORT_BASELINE_ONLY
// keeps to the baseline build, so that tests can check it on machines
// that would choose the other.
#if defined(__x86_64__) && defined(__SSE2__) && !defined(_WIN32) && \
    !defined(REMSORT_PORTABLE) && !defined(REMSORT_BASELINE_ONLY)
#define REMSORT_DISPATCH 1

// Marks the build of a hot loop for machines with AVX2, BMI1 and BMI2.
#define REMSORT_AVX2_BUILD [[gnu::target("avx2,bmi,bmi2")]]

// Whether this machine can run the builds marked REMSORT_AVX2_BUILD: known
// when the whole program is built for such machines, and asked otherwise.
inline bool machine_has_avx2() {
#if defined(__AVX2__) && defined(__BMI__) && defined(__BMI2__)
  return true;
#else
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2");
#endif
}
#endif
