# SPDX-License-Identifier: Apache-2.0
# 32-bit ARM (hard float), as most boxes run: cmake --toolchain cmake/toolchains/armhf.cmake
set(RCKEYD_TRIPLET arm-linux-gnueabihf)
set(RCKEYD_MULTIARCH arm-linux-gnueabihf)
set(RCKEYD_PROCESSOR arm)
set(RCKEYD_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
