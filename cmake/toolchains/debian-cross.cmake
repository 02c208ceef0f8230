# SPDX-License-Identifier: Apache-2.0
# Shared by the per-architecture toolchain files: a cross build with Debian's cross compilers
# against the target's multiarch packages, run by the qemu-user emulator of the target's CPU.
# Set before including: RCKEYD_TRIPLET (the cross compilers' prefix), RCKEYD_MULTIARCH (the
# Debian library directory's name), RCKEYD_PROCESSOR and RCKEYD_QEMU (the emulator's name, or
# empty where the host's kernel runs the target itself).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${RCKEYD_PROCESSOR})
set(CMAKE_C_COMPILER ${RCKEYD_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${RCKEYD_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${RCKEYD_MULTIARCH})
# The host's own tools (nm, sh), the target's libraries and headers.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${RCKEYD_MULTIARCH}/pkgconfig:/usr/share/pkgconfig)

# Build-time steps and test discovery run target programs through the emulator.
if(RCKEYD_QEMU)
    find_program(RCKEYD_QEMU_PROGRAM ${RCKEYD_QEMU}-static ${RCKEYD_QEMU} REQUIRED)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${RCKEYD_QEMU_PROGRAM})
endif()
