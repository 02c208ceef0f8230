// SPDX-License-Identifier: Apache-2.0
// The property service's size limits, which <cutils/properties.h> builds on.
#pragma once

#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92  // the value and its NUL
