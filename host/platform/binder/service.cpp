// SPDX-License-Identifier: Apache-2.0
// service: lists, checks and calls binder services from the command line.
//
//   service [-b BENCH] list
//   service [-b BENCH] check NAME
//   service [-b BENCH] call [-o] [-n | -d DESCRIPTOR] NAME CODE [i32 N | i64 N | s16 TEXT] ...
//
// A call writes the interface token of the service's own descriptor first, then the
// arguments, and prints the reply parcel as the box's tool does. -o makes the call one-way, -n
// sends no token and -d sends the token of another descriptor.
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <utils/String8.h>

#include <algorithm>
#include <string>

#include "tool_bench.h"
#include "version.h"

using namespace android;

namespace {

// Exit status of a command that could not be carried out, as the box's tool has it.
constexpr int kExitError = 10;

const char* g_program = "service";

void usage(FILE* out) {
    fprintf(out,
            "usage: %s [-h|-?|--help]\n"
            "       %s [-b BENCH] list\n"
            "       %s [-b BENCH] check SERVICE\n"
            "       %s [-b BENCH] call [-o] [-n | -d DESCRIPTOR] SERVICE CODE"
            " [i32 N | i64 N | s16 STR] ...\n"
            "Options:\n"
            "   i32: Write the 32-bit integer N into the send parcel.\n"
            "   i64: Write the 64-bit integer N into the send parcel.\n"
            "   s16: Write the UTF-16 string STR into the send parcel.\n"
            "   -o: Make the call one-way: nothing is awaited and no reply is printed.\n"
            "   -n: Send no interface token.\n"
            "   -d: Send the interface token of DESCRIPTOR instead of the service's own.\n"
            "   -b: The services of the bench BENCH (BENCH/binder); without it, HOST_BINDER_DIR,\n"
            "       else the bench $%s.\n",
            g_program, g_program, g_program, g_program, BENCH_ENV);
}

int usage_error(const char* message, const char* item) {
    if (message != nullptr) fprintf(stderr, "%s: %s%s\n", g_program, message, item ? item : "");
    usage(stderr);
    return kExitError;
}

// Accepts a whole string as an integer within min to max and leaves *value alone on failure. A
// null text is refused, which lets command_call pass a missing argument straight in. Base 0 takes
// the prefix into account: 0x10 is 16 and 010 is 8.
bool parse_integer(const char* text, long long min, long long max, long long* value) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    long long v = 0;
    if (text[0] == '-') {
        v = strtoll(text, &end, 0);
    } else {
        // The range is checked while the number is still unsigned, since a value above the signed
        // 64-bit maximum would turn negative in the cast and could then pass as small. On overflow
        // strtoull gives the largest unsigned value, which this check refuses too.
        unsigned long long u = strtoull(text, &end, 0);
        if (u > static_cast<unsigned long long>(max)) return false;
        v = static_cast<long long>(u);
    }
    // errno catches a negative overflow, which strtoll clamps to the 64-bit minimum: for i64 that
    // is a permitted value and would otherwise pass. The end check refuses trailing text such as
    // 12x, and a lone minus sign, where no digit was consumed.
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    *value = v;
    return true;
}

// The reply as the box's tool prints it: up to sixteen bytes on one line, more in rows of sixteen
// under their offsets, each four-byte word read little-end first, then the bytes as text.
std::string parcel_text(const Parcel& parcel) {
    if (parcel.errorCheck() != NO_ERROR) {
        char buf[96];
        status_t err = parcel.errorCheck();
        snprintf(buf, sizeof(buf), "Parcel(Error: %p \"%s\")", (void*)(intptr_t)err,
                 strerror(-err));
        return buf;
    }
    size_t size = parcel.dataSize();
    if (size == 0) return "Parcel(NULL)";
    static const char kHex[] = "0123456789abcdef";
    const uint8_t* data = parcel.data();
    const bool one_line = size <= 16;
    std::string text = one_line ? "Parcel(" : "Parcel(\n";
    for (size_t row = 0; row < size; row += 16) {
        size_t left = size - row;
        if (!one_line) {
            char offset[24];
            snprintf(offset, sizeof(offset), "  0x%08x: ", unsigned(row));
            text += offset;
        }
        for (size_t word = 0; word < 16; word += 4) {
            if (word > 0) text += ' ';
            for (size_t k = 0; k < 4; k++) {
                size_t at = word + k;
                if (at < left) {
                    // A word cut short by the end shows the bytes it has, last first.
                    size_t top = std::min<size_t>(word + 3, left - 1);
                    uint8_t byte = data[row + top - k];
                    text += kHex[byte >> 4];
                    text += kHex[byte & 15];
                } else if (!one_line) {
                    text += "  ";
                }
            }
        }
        text += " '";
        for (size_t i = 0; i < 16; i++) {
            if (i < left) {
                uint8_t byte = data[row + i];
                text += byte >= 0x20 && byte < 0x7f ? char(byte) : '.';
            } else if (!one_line) {
                text += ' ';
            }
        }
        text += '\'';
        if (left > 16) text += '\n';
    }
    return text + ")";
}

// Each name is looked up again to ask for its descriptor. A service can go away between the
// listing and this lookup, so a null result is expected and shows as empty brackets.
int command_list() {
    Vector<String16> names = defaultServiceManager()->listServices();
    printf("Found %zu services:\n", names.size());
    for (size_t i = 0; i < names.size(); i++) {
        sp<IBinder> service = defaultServiceManager()->checkService(names[i]);
        String8 descriptor(service != nullptr ? service->getInterfaceDescriptor() : String16());
        printf("%zu\t%s: [%s]\n", i, String8(names[i]).string(), descriptor.string());
    }
    return 0;
}

// The exit status is 0 whether or not the service is found; a script has to read the printed line
// to tell.
int command_check(int argc, char** argv) {
    if (argc != 1) return usage_error("check needs one service name", nullptr);
    sp<IBinder> service = defaultServiceManager()->checkService(String16(argv[0]));
    printf("Service %s: %s\n", argv[0], service != nullptr ? "found" : "not found");
    return 0;
}

int command_call(int argc, char** argv) {
    bool oneway = false, token = true;
    const char* descriptor = nullptr;
    int i = 0;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; i++) {
        if (strcmp(argv[i], "-o") == 0) {
            oneway = true;
        } else if (strcmp(argv[i], "-n") == 0) {
            token = false;
        } else if (strcmp(argv[i], "-d") == 0 && i + 1 < argc) {
            descriptor = argv[++i];
        } else {
            return usage_error("unknown call option ", argv[i]);
        }
    }
    if (!token && descriptor != nullptr)
        return usage_error("-n and -d exclude each other", nullptr);
    if (argc - i < 2) return usage_error("call needs a service name and a code", nullptr);
    const char* name = argv[i++];
    long long code = 0;
    if (!parse_integer(argv[i], 0, UINT32_MAX, &code)) {
        return usage_error("bad transaction code ", argv[i]);
    }
    i++;

    sp<IBinder> service = defaultServiceManager()->checkService(String16(name));
    if (service == nullptr) {
        fprintf(stderr, "%s: Service %s does not exist\n", g_program, name);
        tool_why_not_found(g_program, name);
        return kExitError;
    }

    Parcel data;
    if (descriptor != nullptr) {
        data.writeInterfaceToken(String16(descriptor));
    } else if (token) {
        data.writeInterfaceToken(service->getInterfaceDescriptor());
    }
    // Each argument is a type and its value.
    for (; i < argc; i += 2) {
        const char* kind = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long long number = 0;
        if (strcmp(kind, "i32") == 0) {
            if (!parse_integer(value, INT32_MIN, UINT32_MAX, &number)) {
                return usage_error("bad i32 value ", value ? value : "(missing)");
            }
            data.writeInt32(static_cast<int32_t>(static_cast<uint32_t>(number)));
        } else if (strcmp(kind, "i64") == 0) {
            if (!parse_integer(value, INT64_MIN, INT64_MAX, &number)) {
                return usage_error("bad i64 value ", value ? value : "(missing)");
            }
            data.writeInt64(number);
        } else if (strcmp(kind, "s16") == 0) {
            if (value == nullptr) return usage_error("s16 needs a text", nullptr);
            data.writeString16(String16(value));
        } else {
            return usage_error("unknown argument type ", kind);
        }
    }

    Parcel reply;
    status_t status = service->transact(static_cast<uint32_t>(code), data, &reply,
                                        oneway ? IBinder::FLAG_ONEWAY : 0);
    // As on the box, the status is not printed: a refused call shows an empty reply.
    (void)status;
    if (oneway) {
        printf("Result: none (one-way)\n");
    } else {
        printf("Result: %s\n", parcel_text(reply).c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    g_program = tool_name(argv[0]);
    const char* bench = nullptr;
    if (argc >= 2 && strcmp(argv[1], "-b") == 0) {
        if (argc < 3 || argv[2][0] == '\0') return usage_error("-b needs a bench folder", nullptr);
        bench = argv[2];
        argc -= 2;
        argv += 2;
    }
    if (argc < 2) return usage_error("no command", nullptr);
    const char* command = argv[1];
    if (strcmp(command, "-h") == 0 || strcmp(command, "-?") == 0 ||
        strcmp(command, "--help") == 0) {
        usage(stdout);
        return 0;
    }
    if (strcmp(command, "--version") == 0) {
        fputs(rckeyd_version_text(g_program).c_str(), stdout);
        return 0;
    }
    tool_use_bench(bench);
    if (strcmp(command, "list") == 0) {
        return argc == 2 ? command_list() : usage_error("list takes no argument", nullptr);
    }
    if (strcmp(command, "check") == 0) return command_check(argc - 2, argv + 2);
    if (strcmp(command, "call") == 0) return command_call(argc - 2, argv + 2);
    return usage_error("unknown command ", command);
}
