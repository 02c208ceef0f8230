// SPDX-License-Identifier: Apache-2.0
// rckeymap learn: with the daemon stopped, reads decoded keys from the IR driver through the
// daemon's IR client while a person presses each button asked for, and writes a key map of the
// codes that rckeymap check finds clean.
#pragma once

// The "learn" subcommand's command line; returns the exit status: 0 when the key map was
// written, 1 when the session failed or learned nothing, 2 on a usage error.
int rckeymap_learn_main(int argc, char** argv);
