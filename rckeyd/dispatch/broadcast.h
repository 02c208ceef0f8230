// SPDX-License-Identifier: Apache-2.0
// The power key's LED broadcast: the activity manager's command, run through the shell. The key
// loop waits for it, but only so long, and only when no earlier one is still running: a command
// that never ends must not stop the keys, nor each new press wait for it again.
#pragma once

// The command, as the shell gets it.
constexpr const char* BROADCAST_COMMAND = "am broadcast -a com.vastel.ledcmd --es data TURNOFF";
// How long the key loop waits for it.
constexpr int BROADCAST_WAIT_MS = 2000;

// Runs the command in a process group of its own and waits for it to end, at most
// BROADCAST_WAIT_MS; one still running then is left to a thread that reaps it as soon as it
// ends. While it runs, a press starts none and returns at once. Whenever the command ends, what
// it left running in its group is ended with it.
void broadcast_power();

// Takes note of the end of the command that outlived its wait (and reaps it, when no thread
// could be started for that). Called once per pass of the key loop; nothing to do, and no call
// made, while there is none.
void broadcast_reap();
