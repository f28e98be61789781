# What the Linux cross toolchains share; REMSORT_LINUX_TRIPLET names the
# target and CMAKE_SYSTEM_PROCESSOR its processor before this file is
# included. The compiler is Debian's cross compiler for the triplet, and
# the programs run under qemu-user, so the tests run on this machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${REMSORT_LINUX_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${REMSORT_LINUX_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-user runs the programs with the target's libraries from the cross
# compiler's tree, which QEMU_LD_PREFIX names. The variable passes on to
# the programs, so that one that starts another under qemu-user, as the
# end-to-end test starts remsort, hands it on too; the emulator's last word
# is qemu-user itself.
find_program(REMSORT_QEMU qemu-${REMSORT_QEMU_TARGET} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
  env QEMU_LD_PREFIX=/usr/${REMSORT_LINUX_TRIPLET} ${REMSORT_QEMU})
