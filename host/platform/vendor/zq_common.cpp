// SPDX-License-Identifier: Apache-2.0
// Stand-in for the vendor's system library.
#include <zq_common.h>

#include "bench_record.h"

ZQ_S32 ZQ_SYS_Init(void) { return vendor_call("ZQ_SYS_Init", ""); }
