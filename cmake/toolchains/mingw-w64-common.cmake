# What the two MinGW-w64 toolchains share; REMSORT_MINGW_TRIPLET names the
# target before this file is included.
set(CMAKE_SYSTEM_NAME Windows)
if(REMSORT_MINGW_TRIPLET STREQUAL "i686-w64-mingw32")
  set(CMAKE_SYSTEM_PROCESSOR x86)
else()
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
endif()

# The POSIX threading flavour, whose C++ library has the threads the
# pipeline starts; the static link below takes winpthread in, so the .exe
# needs no DLL beyond Windows' own.
set(CMAKE_CXX_COMPILER ${REMSORT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${REMSORT_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${REMSORT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime goes into the .exe, so it runs on a machine that has only
# the system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
