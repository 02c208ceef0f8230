// SPDX-License-Identifier: Apache-2.0
// Presses keys on a running bench: writes key script items to the bench's IR node, which the
// daemon on that bench reads as the driver's decoded keys.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "bench.h"
#include "tool_options.h"

// The caller picks the stream: stdout for -h, stderr after an error. The format takes the program
// name three times and then BENCH_ENV, so a usage line added to it needs its argument in the same
// place.
static void key_usage(FILE* out, const char* program) {
    fprintf(out,
            "usage: %s [-b BENCH] ITEM [ARG...]   one key script item, e.g. press 0x807f00ff\n"
            "       %s [-b BENCH] -f SCRIPT|-        items from a file or standard input\n"
            "       %s -h|--help\n"
            "BENCH defaults to $%s. Items: down|hold|up CODE [PROTOCOL], press CODE\n"
            "[PROTOCOL] (down, then up), key STATUS CODE [PROTOCOL], symbol FIRST SECOND,\n"
            "short N, timeout, fail, wait MS. Exit status 2 for a bad item: nothing is sent.\n"
            "PROTOCOL (default \"nec full 2headers\") is a decoder as rckeyd -l lists it; the\n"
            "driver drops a key of one that is off. rckeyd -g '' shows them all, and\n"
            "rckeyd -s NAME -e 1 turns one on (-e 0 off; rckeyd -h has the two swapped).\n",
            program, program, program, BENCH_ENV);
}

// A usage error: its reason, then the usage; exit status 2.
static int key_usage_error(const char* program, const std::string& why) {
    fprintf(stderr, "%s: %s\n", program, why.c_str());
    key_usage(stderr, program);
    return 2;
}

// Exit status 2 means a usage error or a script that does not parse, 1 a script file, node or
// write that failed, and 0 that the whole script was written.
int main(int argc, char* argv[]) {
    // Read before the options so that -b replaces it; null when the variable is unset.
    const char* dir = getenv(BENCH_ENV);
    const char* script_path = nullptr;
    opterr = 0;
    int opt;
    // The leading "+" stops option parsing at the first item word, so a later ARG that starts with
    // a dash stays part of the item. The ":" has a missing option value returned as ':' instead of
    // '?'.
    while ((opt = getopt_long(argc, argv, "+:b:f:h", TOOL_LONG_OPTIONS, nullptr)) != -1) {
        switch (opt) {
            case 'b':
                dir = optarg;
                break;
            case 'f':
                script_path = optarg;
                break;
            case TOOL_VERSION_OPTION:
                return tool_version(argv[0]);
            case 'h':
                key_usage(stdout, argv[0]);
                return 0;
            default:
                return key_usage_error(argv[0], tool_option_error(opt, argv));
        }
    }
    // An empty value counts as no bench, whether it came from -b or the environment.
    if (!dir || !*dir) {
        return key_usage_error(argv[0], std::string("no bench: give -b BENCH or set ") + BENCH_ENV);
    }
    if (!script_path && optind >= argc) {
        return key_usage_error(argv[0], "no item: give one, or -f SCRIPT");
    }
    if (script_path && optind < argc) {
        return key_usage_error(argv[0], "-f SCRIPT takes no item besides");
    }

    std::string script;
    if (script_path) {
        std::ostringstream text;
        if (strcmp(script_path, "-") == 0) {
            text << std::cin.rdbuf();
        } else {
            std::ifstream in(script_path);
            if (!in) {
                fprintf(stderr, "%s: cannot read %s\n", argv[0], script_path);
                return 1;
            }
            text << in.rdbuf();
        }
        script = text.str();
    } else {
        // Joins the words with single spaces into one script line: the arguments press and
        // 0x807f00ff become "press 0x807f00ff\n".
        for (int i = optind; i < argc; i++) script += std::string(i > optind ? " " : "") + argv[i];
        script += "\n";
    }
    std::vector<BenchScriptItem> items;
    std::string script_error;
    // Parsed before the node is opened, so one bad item anywhere stops the whole script. The parse
    // serves only as a check: what is written below is the text itself, not items.
    if (!bench_script_parse(script, false, &items, &script_error)) {
        fprintf(stderr, "%s: %s\n", argv[0], script_error.c_str());
        return 2;
    }

    std::string error;
    int fd = bench_open_ir_node(dir, &error);
    if (fd < 0) {
        fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    // Clears O_NONBLOCK so that a write to a full node waits for the reader instead of failing
    // with EAGAIN partway through a long script.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    bool ok = bench_feed_fd(fd, script);
    close(fd);
    return ok ? 0 : 1;
}
