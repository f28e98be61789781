# Cross-builds for IBM Z Linux, a big-endian machine, with Debian's cross
# compiler (package g++-s390x-linux-gnu), run under qemu-user (package
# qemu-user).
set(REMSORT_LINUX_TRIPLET s390x-linux-gnu)
set(REMSORT_QEMU_TARGET s390x)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
