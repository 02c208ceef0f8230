// SPDX-License-Identifier: Apache-2.0
// The vendor's system library (libzq_common): the result type every vendor call returns.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef int ZQ_S32;
typedef unsigned int ZQ_U32;

#define ZQ_SUCCESS 0

// Brings up the vendor's common layer; the other libraries rely on it.
ZQ_S32 ZQ_SYS_Init(void);

#ifdef __cplusplus
}
#endif
