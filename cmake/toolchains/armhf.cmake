# SPDX-License-Identifier: Apache-2.0
# 32-bit ARM (hard float), as most boxes run: cmake --toolchain cmake/toolchains/armhf.cmake
set(RCKEYD_TRIPLET arm-linux-gnueabihf)
set(RCKEYD_MULTIARCH arm-linux-gnueabihf)
set(RCKEYD_PROCESSOR arm)
set(RCKEYD_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
# GCC notes at every call passing certain structures that their passing changed in GCC 7.1;
# every object here and every library linked is built by a later GCC, so the note never applies.
string(APPEND CMAKE_C_FLAGS_INIT " -Wno-psabi")
string(APPEND CMAKE_CXX_FLAGS_INIT " -Wno-psabi")
