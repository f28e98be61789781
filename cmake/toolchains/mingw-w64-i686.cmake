# Cross-builds a 32-bit Windows console program with Debian's MinGW-w64
# (package g++-mingw-w64-i686).
set(REMSORT_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
