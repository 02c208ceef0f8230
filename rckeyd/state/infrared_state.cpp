// SPDX-License-Identifier: Apache-2.0
#include "state/infrared_state.h"

// Zero at start; only binder transactions write it.
std::atomic<int32_t> infraredState;
