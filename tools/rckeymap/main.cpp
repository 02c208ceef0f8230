// SPDX-License-Identifier: Apache-2.0
// rckeymap: the integrator's key map tool, run on a PC or on the box. "check" reads a key map
// as rckeyd's own loader does and says what it would skip or decide; "learn" walks a person
// through the remote's buttons and writes a key map from what the IR driver decodes.
#include <cstdio>
#include <cstring>

#include "check.h"
#include "keymap/key_names.h"
#include "learn.h"
#include "version.h"

static const char RCKEYMAP_USAGE[] =
    "usage: rckeymap check [-q] [--json] FILE...\n"
    "       rckeymap learn [-f] [-o FILE] [-u FILE [-r 1|2] [--replace]] [-n REMOTE] [-k KEYS]\n"
    "                      [--bench DIR]\n"
    "       rckeymap keys\n"
    "  check  reports what rckeyd would skip, carry over or ignore in key map files\n"
    "  learn  asks for each button of a remote and writes a key map from the codes\n"
    "         (rckeyd must be stopped: it holds /dev/zq_ir)\n"
    "  keys   lists every key name a key map's entries may give, with its Linux key code\n"
    "rckeymap COMMAND -h describes each command; rckeymap --version names the build.\n";

// The loader's own table, in its order: each name it takes, as "NAME CODE".
static int rckeymap_keys_main(int argc, char** argv) {
    if (argc > 1) {
        if (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0) {
            fputs("usage: rckeymap keys\nLists every key name a key map's entries may give, "
                  "one a line with its Linux key code.\n",
                  stdout);
            return 0;
        }
        fprintf(stderr, "rckeymap keys: unexpected argument \"%s\"\nusage: rckeymap keys\n",
                argv[1]);
        return 2;
    }
    for (const LinuxKeyName& row : LinuxKeyNameTable) {
        if (row.name[0] != '\0') printf("%s %d\n", row.name, static_cast<int>(row.code));
    }
    return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("rckeymap: no command given\n", stderr);
        fputs(RCKEYMAP_USAGE, stderr);
        return RCKEYMAP_NOTHING_LOADED;
    }
    const char* command = argv[1];
    if (strcmp(command, "-h") == 0 || strcmp(command, "--help") == 0 ||
        strcmp(command, "help") == 0) {
        fputs(RCKEYMAP_USAGE, stdout);
        return 0;
    }
    if (strcmp(command, "--version") == 0) {
        fputs(rckeyd_version_text("rckeymap").c_str(), stdout);
        return 0;
    }
    if (strcmp(command, "check") == 0) return rckeymap_check_main(argc - 1, argv + 1);
    if (strcmp(command, "learn") == 0) return rckeymap_learn_main(argc - 1, argv + 1);
    if (strcmp(command, "keys") == 0) return rckeymap_keys_main(argc - 1, argv + 1);
    fprintf(stderr, "rckeymap: unknown command \"%s\"\n", command);
    fputs(RCKEYMAP_USAGE, stderr);
    return RCKEYMAP_NOTHING_LOADED;
}
