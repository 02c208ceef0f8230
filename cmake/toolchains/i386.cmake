# SPDX-License-Identifier: Apache-2.0
# 32-bit x86: cmake --toolchain cmake/toolchains/i386.cmake. An x86-64 kernel runs it itself;
# -DRCKEYD_QEMU=qemu-i386 runs it under qemu all the same (with qemu-i386 in binfmt_misc).
set(RCKEYD_TRIPLET i686-linux-gnu)
set(RCKEYD_MULTIARCH i386-linux-gnu)
set(RCKEYD_PROCESSOR i686)
if(DEFINED RCKEYD_QEMU)
elseif(CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|i.86)$")
    set(RCKEYD_QEMU "")
else()
    set(RCKEYD_QEMU qemu-i386)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
