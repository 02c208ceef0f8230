// SPDX-License-Identifier: Apache-2.0
// Included ahead of each of Android 10's own binder sources: they use what libc++'s headers
// bring in with them.
#pragma once

#ifdef __cplusplus
#include <cstring>
#include <limits>
#include <memory>
#endif
