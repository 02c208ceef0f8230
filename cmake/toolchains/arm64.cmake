# SPDX-License-Identifier: Apache-2.0
# 64-bit ARM: cmake --toolchain cmake/toolchains/arm64.cmake
set(RCKEYD_TRIPLET aarch64-linux-gnu)
set(RCKEYD_MULTIARCH aarch64-linux-gnu)
set(RCKEYD_PROCESSOR aarch64)
set(RCKEYD_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
