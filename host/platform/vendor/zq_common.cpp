// SPDX-License-Identifier: Apache-2.0
// Stand-in for the vendor's system library.
#include <zq_common.h>

#include "bench_record.h"

ZQ_S32 ZQ_SYS_Init(void) { return vendor_call("ZQ_SYS_Init", ""); }

// As a vendor library's constructor may, it can misbehave on a bench (README.md).
__attribute__((constructor)) static void zq_common_loaded() { vendor_loaded(); }
