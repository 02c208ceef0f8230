// SPDX-License-Identifier: Apache-2.0
// Stand-in for the vendor's GPIO and wake-up controller library.
#include <zq_unf_gpio.h>
#include <zq_unf_pmoc.h>

#include <string>

#include "bench_record.h"

namespace {

// Each vendor function forwards to the recorder under its own name, which is the name a
// vendor.fail line must match. GPIO arguments travel as decimal text in parameter order, while
// controller records go by address with the size their header fixes.
std::string vendor_args(ZQ_U32 first, ZQ_U32 second) {
    return std::to_string(first) + " " + std::to_string(second);
}

}  // namespace

ZQ_S32 ZQ_UNF_GPIO_Init(void) { return vendor_call("ZQ_UNF_GPIO_Init", ""); }

#ifndef ZQ_STANDIN_WITHOUT_SET_DIR_BIT
ZQ_S32 ZQ_UNF_GPIO_SetDirBit(ZQ_U32 line, ZQ_U32 direction) {
    // The temporary string lives until the full call ends, so its c_str() stays valid throughout.
    return vendor_call("ZQ_UNF_GPIO_SetDirBit", vendor_args(line, direction).c_str());
}
#endif

ZQ_S32 ZQ_UNF_GPIO_WriteBit(ZQ_U32 line, ZQ_U32 level) {
    return vendor_call("ZQ_UNF_GPIO_WriteBit", vendor_args(line, level).c_str());
}

ZQ_S32 ZQ_UNF_PMOC_Init(void) { return vendor_call("ZQ_UNF_PMOC_Init", ""); }

ZQ_S32 ZQ_UNF_PMOC_DeInit(void) { return vendor_call("ZQ_UNF_PMOC_DeInit", ""); }

ZQ_S32 ZQ_UNF_PMOC_SetDevType(const struct PmocDevType* dev_type) {
    return vendor_call_record("ZQ_UNF_PMOC_SetDevType", dev_type, ZQ_UNF_PMOC_DEV_TYPE_SIZE);
}

ZQ_S32 ZQ_UNF_PMOC_SetWakeUpAttr(const struct PmocWakeupAttr* attr) {
    // The caller's record must span all 508 bytes, logged as 1016 hex digits.
    return vendor_call_record("ZQ_UNF_PMOC_SetWakeUpAttr", attr, ZQ_UNF_PMOC_WAKEUP_ATTR_SIZE);
}
