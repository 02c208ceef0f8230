// SPDX-License-Identifier: Apache-2.0
// The vendor's power-management wake-up controller library (libzq_msp).
#pragma once

#include <zq_common.h>

#ifdef __cplusplus
extern "C" {
#endif

// The records are laid out by the caller, byte for byte as the controller reads them.
struct PmocDevType;
struct PmocWakeupAttr;

#define ZQ_UNF_PMOC_DEV_TYPE_SIZE 8
#define ZQ_UNF_PMOC_WAKEUP_ATTR_SIZE 508

ZQ_S32 ZQ_UNF_PMOC_Init(void);
ZQ_S32 ZQ_UNF_PMOC_DeInit(void);
ZQ_S32 ZQ_UNF_PMOC_SetDevType(const struct PmocDevType* dev_type);
ZQ_S32 ZQ_UNF_PMOC_SetWakeUpAttr(const struct PmocWakeupAttr* attr);

#ifdef __cplusplus
}
#endif
