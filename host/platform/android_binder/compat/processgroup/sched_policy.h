// SPDX-License-Identifier: Apache-2.0
// libprocessgroup's header, which Debian does not ship: IPCThreadState.cpp includes it through
// <cutils/sched_policy.h> and calls nothing of it.
#pragma once
