// SPDX-License-Identifier: Apache-2.0
// Entry of the binder service thread: registers "service.infrared" and serves transactions.
#pragma once

void* StartInfraredService(void* arg);
