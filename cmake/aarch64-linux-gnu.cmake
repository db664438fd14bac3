# Cross-compiles for arm64 with Debian's toolchain (g++-aarch64-linux-gnu,
# libstdc++-12-dev-arm64-cross, libc6-dev-arm64-cross). Tests run the arm64
# programs under qemu-user by name (qemu-aarch64), never through binfmt_misc.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(CGP_QEMU_AARCH64 qemu-aarch64)
if(CGP_QEMU_AARCH64)
  # The test programs are dynamic: the target's loader and libraries are here.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CGP_QEMU_AARCH64} -L ${CMAKE_FIND_ROOT_PATH})
endif()
