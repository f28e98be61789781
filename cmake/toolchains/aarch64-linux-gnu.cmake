# Cross-builds for 64-bit ARM Linux with Debian's cross compiler (package
# g++-aarch64-linux-gnu), run under qemu-user (package qemu-user).
set(REMSORT_LINUX_TRIPLET aarch64-linux-gnu)
set(REMSORT_QEMU_TARGET aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
