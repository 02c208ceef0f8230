// SPDX-License-Identifier: Apache-2.0
// The vendor's GPIO library (libzq_msp): one line at a time, by its number.
#pragma once

#include <zq_common.h>

#ifdef __cplusplus
extern "C" {
#endif

ZQ_S32 ZQ_UNF_GPIO_Init(void);
ZQ_S32 ZQ_UNF_GPIO_SetDirBit(ZQ_U32 line, ZQ_U32 direction);
ZQ_S32 ZQ_UNF_GPIO_WriteBit(ZQ_U32 line, ZQ_U32 level);

#ifdef __cplusplus
}
#endif
