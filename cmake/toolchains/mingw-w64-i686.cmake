# Cross-builds a 32-bit Windows console program with Debian's MinGW-w64
# (package g++-mingw-w64-i686).
set(REMSORT_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# The compiler's default for this target is the 80386 with no vector unit,
# which would leave the program the portable kernels; every processor that
# runs a Windows still supported has SSE2, so the build takes the baseline
# kernels. Windows keeps a 32-bit program's stack aligned to 4 bytes only,
# so a function that keeps 16-byte vectors on the stack realigns it first
# (MinGW's default with SSE, stated here because the kernels rely on it).
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
