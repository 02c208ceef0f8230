// SPDX-License-Identifier: Apache-2.0
#include "bench_record.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "access_record.h"
#include "stand_in_files.h"

namespace {

// Both entry points turn their arguments into text and pass it to vendor_record, which settles the
// result, logs it and returns that same value, so the log shows what the caller got. The failure
// list is read afresh whenever no result is forced, so an edit to it counts from the next call.
constexpr const char* VENDOR_LOG = BENCH_VENDOR_LOG;
constexpr const char* VENDOR_FAIL = BENCH_VENDOR_FAIL;

// What a vendor library answers when handed no record at all.
constexpr ZQ_S32 VENDOR_ERR_NULL_RECORD = static_cast<ZQ_S32>(0x80000001u);

// "0x80510002", "-1" or "5": hex with 0x, else decimal; any 32-bit pattern.
bool vendor_parse_code(const std::string& text, ZQ_S32* code) {
    // A bare "0x" is taken as decimal, stops at the x and is refused.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char* end = nullptr;
    errno = 0;
    long long value = strtoll(text.c_str(), &end, hex ? 16 : 10);
    // The range covers signed and unsigned readings alike: -1 and 4294967295 both end as the
    // pattern 0xffffffff, while 4294967296 is refused.
    if (text.empty() || *end != '\0' || errno != 0 || value < INT32_MIN || value > UINT32_MAX) {
        return false;
    }
    *code = static_cast<ZQ_S32>(static_cast<uint32_t>(value));
    return true;
}

// The path of vendor.log, for a signal handler: set when the handler is installed.
char g_vendor_log_path[4096];

// A crash reporter of the vendor's own: notes the signal, then its default action.
void vendor_on_crash(int sig) {
    char line[] = "crash handler: signal NN\n";
    line[sizeof line - 4] = static_cast<char>('0' + sig / 10 % 10);
    line[sizeof line - 3] = static_cast<char>('0' + sig % 10);
    int fd = open(g_vendor_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t written = write(fd, line, sizeof line - 1);
        (void)written;
        close(fd);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

// What a vendor library does wrong when vendor.fail asks it to, in place of a code: false for
// a word that asks nothing. Most never come back.
bool vendor_misbehave(const std::string& dir, const std::string& what) {
    if (what == "hang") {
        for (;;) pause();
    } else if (what == "crash") {
        // A real fault, as a bad pointer in the vendor's code makes.
        *static_cast<volatile int*>(nullptr) = 0;
    } else if (what == "abort") {
        abort();
    } else if (what == "exit") {
        exit(0);
    } else if (what == "sigpipe") {
        signal(SIGPIPE, SIG_DFL);
    } else if (what == "handler") {
        snprintf(g_vendor_log_path, sizeof g_vendor_log_path, "%s/%s", dir.c_str(), VENDOR_LOG);
        signal(SIGSEGV, vendor_on_crash);
    } else {
        return false;
    }
    return true;
}

// The first code vendor.fail sets for function, or success; a line that asks the function to
// misbehave has it do so.
ZQ_S32 vendor_fail_code(const std::string& dir, const char* function) {
    std::ifstream in(dir + "/" + VENDOR_FAIL);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, code_text;
        if (!(fields >> name >> code_text) || name != function) continue;
        if (vendor_misbehave(dir, code_text)) return ZQ_SUCCESS;
        ZQ_S32 code;
        if (vendor_parse_code(code_text, &code)) return code;
        fprintf(stderr, "%s: bad code \"%s\" for %s, line ignored\n", VENDOR_FAIL,
                code_text.c_str(), function);
    }
    return ZQ_SUCCESS;
}

ZQ_S32 vendor_record(const char* function, const std::string& args, ZQ_S32 forced) {
    const char* dir = getenv(BENCH_ENV);
    if (dir == nullptr || *dir == '\0') return forced;
    ZQ_S32 result = forced != ZQ_SUCCESS ? forced : vendor_fail_code(dir, function);

    char result_text[16];
    snprintf(result_text, sizeof result_text, "%#x", static_cast<unsigned>(result));
    std::string line = function;
    if (!args.empty()) line += " " + args;
    line += std::string(" -> ") + result_text + "\n";

    std::string path = std::string(dir) + "/" + VENDOR_LOG;
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        fprintf(stderr, "%s: %s\n", path.c_str(), strerror(errno));
    }
    if (fd >= 0) close(fd);
    return result;
}

}  // namespace

void vendor_loaded() {
    const char* dir = getenv(BENCH_ENV);
    if (dir != nullptr && *dir != '\0') vendor_fail_code(dir, VENDOR_LOAD);
}

ZQ_S32 vendor_call(const char* function, const char* args) {
    return vendor_record(function, args, ZQ_SUCCESS);
}

ZQ_S32 vendor_call_record(const char* function, const void* record, size_t size) {
    if (record == nullptr) return vendor_record(function, "null", VENDOR_ERR_NULL_RECORD);
    static const char digits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const unsigned char*>(record);
    std::string hex;
    hex.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High digit first: byte 0x2a becomes "2a".
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0xf];
    }
    return vendor_record(function, hex, ZQ_SUCCESS);
}

// Each library, once mapped, says so for the policy check, by the name of its own file.
__attribute__((constructor)) static void vendor_record_load() {
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void*>(&vendor_record_load), &info) == 0 ||
        info.dli_fname == nullptr) {
        return;
    }
    const char* slash = strrchr(info.dli_fname, '/');
    access_record("load", slash != nullptr ? slash + 1 : info.dli_fname, nullptr);
}
