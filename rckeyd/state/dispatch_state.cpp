// SPDX-License-Identifier: Apache-2.0
#include "state/dispatch_state.h"

DispatchState g_dispatch_state;
