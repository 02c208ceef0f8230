// SPDX-License-Identifier: Apache-2.0
// Included ahead of every source built against the platform's binder headers: Debian's copies
// of two of them use std::unique_ptr and std::numeric_limits without including their headers.
#pragma once

#ifdef __cplusplus
#include <limits>
#include <memory>
#endif
