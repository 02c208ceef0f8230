// SPDX-License-Identifier: Apache-2.0
// The power key's LED broadcast: the activity manager's command, run through the shell. The key
// loop waits for it, but only so long: a command that never ends must not stop the keys.
#pragma once

// The command, as the shell gets it.
constexpr const char* BROADCAST_COMMAND = "am broadcast -a com.vastel.ledcmd --es data TURNOFF";
// How long the key loop waits for it.
constexpr int BROADCAST_WAIT_MS = 2000;
// Commands still running after their wait that are kept track of; with as many, no other is
// started.
constexpr int BROADCAST_MAX_LATE = 16;

// Runs the command and waits for it to end, at most BROADCAST_WAIT_MS; one still running then
// is left to broadcast_reap.
void broadcast_power();

// Reaps the commands that outlived their wait and have ended since. Called once per pass of the
// key loop; nothing to do, and no call made, while there are none.
void broadcast_reap();
