# Cross-builds a 64-bit Windows console program with Debian's MinGW-w64
# (package g++-mingw-w64-x86-64).
set(REMSORT_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
