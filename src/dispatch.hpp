// Dispatch: which kernels a build holds and which a run takes. The kernels
// are the few small loops that a build may write with vector instructions;
// each has a plain twin with the same contract, which the portable build
// runs and which states what the kernel does. Code that calls them is
// written once, as a template on the instruction set, and run_kernels runs
// the build of it that this processor can run.
//
// The build's REMSORT_KERNELS setting decides which kernels are compiled:
//   auto      the baseline kernels, and on x86-64 a second build of the hot
//             loops for AVX2, BMI1 and BMI2, taken where the processor has
//             them (the default);
//   baseline  the baseline kernels alone: SSE2 on x86, which every x86-64
//             processor has, NEON on AArch64, which every one of its
//             processors has, and the plain twins elsewhere;
//   portable  the plain twins alone, with no vector intrinsics.
// CMake passes REMSORT_KERNELS_BASELINE or REMSORT_KERNELS_PORTABLE for the
// last two; nothing else in the code looks at the setting.
#pragma once

#include <utility>

#if defined(REMSORT_KERNELS_BASELINE) && defined(REMSORT_KERNELS_PORTABLE)
#error "choose one kernel setting"
#endif

#if defined(__SSE2__) && !defined(REMSORT_KERNELS_PORTABLE)
#define REMSORT_SSE2 1
#include <immintrin.h>
#else
#define REMSORT_SSE2 0
#endif

// NEON is part of every AArch64 processor, so an AArch64 build takes it as
// its baseline, with no test of the processor. The kernels count a
// register's lanes from the lowest as the bytes lie in memory, which holds
// on a little-endian machine; a big-endian one keeps the plain twins.
#if defined(__aarch64__) && defined(__ARM_NEON) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ &&   \
    !defined(REMSORT_KERNELS_PORTABLE)
#define REMSORT_NEON 1
#include <arm_neon.h>
#else
#define REMSORT_NEON 0
#endif

// Windows keeps its stack aligned to 16 bytes only, and GCC spills 32-byte
// vectors there with aligned moves, which fault at an odd multiple of 16.
// There the AVX2 build is made only when the assembler turns every aligned
// vector move into an unaligned one (CMake passes -Wa,-muse-unaligned-vector-
// move and defines REMSORT_UNALIGNED_VECTOR_MOVES): in the VEX encoding that
// all AVX2 code has, only those moves and the non-temporal ones, which the
// compiler does not use for the stack, need their memory operand aligned.
#if REMSORT_SSE2 && defined(__x86_64__) &&                           \
    (!defined(_WIN32) || defined(REMSORT_UNALIGNED_VECTOR_MOVES)) && \
    !defined(REMSORT_KERNELS_BASELINE)
#define REMSORT_AVX2 1
#else
#define REMSORT_AVX2 0
#endif

// Which instruction set a function is built for: the tag picks the overload
// of each kernel inside code that is written once for every build. A
// kernel with no build of its own for AVX2 serves it with its SSE2 build.
struct Plain {};         // no vector instructions
struct Sse2 : Plain {};  // SSE2, which every x86-64 processor has
struct Avx2 : Sse2 {};   // AVX2, BMI1 and BMI2
struct Neon : Plain {};  // NEON, which every AArch64 processor has

// The instruction set that every processor the build runs on has: SSE2 on
// x86 and NEON on AArch64 unless the setting is portable, no vector
// instructions elsewhere.
#if REMSORT_SSE2
using Baseline = Sse2;
#elif REMSORT_NEON
using Baseline = Neon;
#else
using Baseline = Plain;
#endif

// The kernels a run takes: the build's baseline, or its AVX2 build.
enum class Kernels { baseline, avx2 };

// What the processor offers that the AVX2 build needs.
struct CpuFeatures {
  bool avx2;
  bool bmi1;
  bool bmi2;
  bool popcnt;
};

// The kernels a build of this kind would take on a processor with
// `features`: AVX2 only when all four are there and the build has them.
Kernels choose_kernels(CpuFeatures features);

// The features from the processor's answers to the four questions, as
// __builtin_cpu_supports gives them: not 0 where it has the feature, and
// then a bit of its own, not 1.
CpuFeatures features_from_answers(int avx2, int bmi1, int bmi2, int popcnt);

// This processor's features, as far as the AVX2 build cares.
CpuFeatures cpu_features();

// The kernels in use: chosen for this processor when the program starts,
// unless use_kernels has said otherwise since.
extern Kernels selected_kernels;
inline Kernels kernels_in_use() { return selected_kernels; }

// Whether this build holds `kernels`.
bool build_has(Kernels kernels);

// Makes every later call take `kernels`, which the build must hold and the
// processor run; for tests, which run the same checks with each.
void use_kernels(Kernels kernels);

// "portable", "sse2", "neon" or "avx2": what a build of `kernels` runs.
const char* kernels_name(Kernels kernels);

#if REMSORT_AVX2
// Marks a function built for processors with AVX2, BMI1, BMI2 and POPCNT.
#define REMSORT_AVX2_BUILD [[gnu::target("avx2,bmi,bmi2,popcnt")]]

// Runs BODY::run<Baseline> or BODY::run<Avx2>, each compiled for its own
// instruction set, by the kernels in use. BODY::run is forced inline, so
// each build's kernels are inlined into it in turn.
template <typename Body, typename... Args>
[[gnu::noinline]] auto run_baseline(Args&&... args) {
  return Body::template run<Baseline>(std::forward<Args>(args)...);
}

template <typename Body, typename... Args>
[[gnu::noinline]] REMSORT_AVX2_BUILD auto run_avx2(Args&&... args) {
  return Body::template run<Avx2>(std::forward<Args>(args)...);
}

template <typename Body, typename... Args>
auto run_kernels(Args&&... args) {
  if (kernels_in_use() == Kernels::avx2) {
    return run_avx2<Body>(std::forward<Args>(args)...);
  }
  return run_baseline<Body>(std::forward<Args>(args)...);
}
#else
template <typename Body, typename... Args>
auto run_kernels(Args&&... args) {
  return Body::template run<Baseline>(std::forward<Args>(args)...);
}
#endif
