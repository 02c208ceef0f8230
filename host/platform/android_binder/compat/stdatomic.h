// SPDX-License-Identifier: Apache-2.0
// <stdatomic.h> for the C++ sources of libbinder, as C++23 defines it: C's names for the memory
// orders, over <atomic>. Clang 14's own header makes them macros, which break std::atomic's
// members, and libstdc++ 12 has none.
#pragma once

#include <atomic>

using std::memory_order;
using std::memory_order_acq_rel;
using std::memory_order_acquire;
using std::memory_order_consume;
using std::memory_order_relaxed;
using std::memory_order_release;
using std::memory_order_seq_cst;
