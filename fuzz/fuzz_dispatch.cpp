// SPDX-License-Identifier: Apache-2.0
// The key loop over any stream of driver records: the real ir_sample_thread reads them from the
// shared in-process fake driver, played here, and must inject exactly what the key map and the
// pointer rules say for each record, nothing for a short or failed read, and never crash.
//
// Input: three header bytes, then the records, 56 bytes each; a shorter tail is one short read.
//   byte 0: bit 0 raw-symbol fetch mode, bit 1 mouse mode on at the start, bit 2 browser mode
//           on at the start, bit 3 debug lines (-D), bit 4 the virtual input device not open
//   byte 1: every this many records (0: never) a binder client flips browser mode between keys
//   byte 2: every this many passes (0: never) the read time-out request fails, once per record
// With bit 5 of byte 0 the input brings its own tables: one byte of counts (first table low
// nibble, second high), then two bytes per entry, the code (0 to 255) and a pick among kKeys.
// With bit 6 instead it brings a large key map: one byte, the low two bits of which give 1 to 3
// remotes and the next two the codes (from 8, one byte of a remote's pattern, or all 64 bits),
// three bytes of entries per remote, each byte times 2 (up to 510: the loader keeps 300), and
// two bytes of seed for the entries' codes and keys.
// Whatever the map, the daemon's look-up must answer every code of it as the model's scan does.
// Once the stream is used up the driver sets g_sample_thread_exit, so the thread returns.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "dispatch/dispatch.h"
#include "dispatch/vinput.h"
#include "dispatch_model.h"
#include "fake_driver.h"
#include "fuzz_check.h"
#include "ir/ir.h"
#include "keymap/keymap.h"
#include "lookup_check.h"
#include "state/dispatch_state.h"
#include "state/infrared_state.h"
#include "state/settings.h"

namespace {

// Two remotes: the sample remote's keys in the first, and in the second a code both hold
// (the second's key wins), a code held twice, a key whose code is 0, and the widest code.
const char kKeyMap[] =
    "<key_xml>\n"
    " <nec_remote>\n"
    "  <key value=\"0xed12ff00\" name=\"KEY_POWER\"/>\n"
    "  <key value=\"0xfe01ff00\" name=\"KEY_1\"/>\n"
    "  <key value=\"0xfd02ff00\" name=\"KEY_2\"/>\n"
    "  <key value=\"0xe817ff00\" name=\"KEY_VOLUMEUP\"/>\n"
    "  <key value=\"0xe916ff00\" name=\"KEY_UP\"/>\n"
    "  <key value=\"0xe51aff00\" name=\"KEY_DOWN\"/>\n"
    "  <key value=\"0xae51ff00\" name=\"KEY_LEFT\"/>\n"
    "  <key value=\"0xaf50ff00\" name=\"KEY_RIGHT\"/>\n"
    "  <key value=\"0xec13ff00\" name=\"KEY_ENTER\"/>\n"
    "  <key value=\"0xb34cff00\" name=\"KEY_FN_S\"/>\n"
    " </nec_remote>\n"
    " <rc6_remote>\n"
    "  <key value=\"0xfd02ff00\" name=\"KEY_RIGHT\"/>\n"
    "  <key value=\"0x2a\" name=\"KEY_ENTER\"/>\n"
    "  <key value=\"0x2a\" name=\"KEY_MUTE\"/>\n"
    "  <key value=\"0x0\" name=\"KEY_POWER\"/>\n"
    "  <key value=\"0x7\" name=\"KEY_RESERVED\"/>\n"
    "  <key value=\"0xffffffffffffffff\" name=\"KEY_FN_S\"/>\n"
    " </rc6_remote>\n"
    "</key_xml>\n";

// The keys the dispatch tells apart, and one it does not, for the tables an input brings.
const int32_t kKeys[] = {0,
                         KEY_CODE_ENTER,
                         KEY_CODE_UP,
                         KEY_CODE_LEFT,
                         KEY_CODE_RIGHT,
                         KEY_CODE_DOWN,
                         KEY_CODE_POWER,
                         KEY_CODE_FN_S,
                         115};

// The input at hand and how far the driver has read it.
const uint8_t* g_input = nullptr;
size_t g_input_size = 0;
size_t g_cursor = 0;
unsigned g_flip_period = 0;
unsigned g_timeout_fail_period = 0;
unsigned g_passes = 0;
unsigned g_records = 0;
size_t g_failed_at = SIZE_MAX;        // where the last failed time-out request left the stream
int32_t g_browser_value = 0;          // what a flip to browser mode stores
thread_local bool g_in_loop = false;  // this thread runs ir_sample_thread

// What the rules say the daemon should have done since the last check.
std::vector<ModelEvent> g_expected;
int g_broadcasts = 0;
int g_expected_broadcasts = 0;
DispatchModel g_model;
ModelKeyMap g_model_map;   // the tables of the input at hand, as the rules read them
ModelKeyMap g_loaded_map;  // kKeyMap's, as the loader fills them
ModelOptions g_model_options;

// The rules of one whole key record, from the shared model.
void model_key(const void* record) {
    IrKeyFields key = ir_key_record_unpack(record);
    ModelOutcome outcome;
    model_dispatch_key(&g_model, g_model_map, {key.code_low, key.status, key.protocol_name},
                       infrared_state_get(), g_model_options, &outcome);
    g_expected.insert(g_expected.end(), outcome.events.begin(), outcome.events.end());
    if (outcome.broadcast) g_expected_broadcasts++;
}

// Compares the pass just handled with the rules.
void check_pass() {
    std::vector<FakeVinputEvent> events = fake_vinput_take();
    FUZZ_CHECK(events.size() == g_expected.size());
    for (size_t i = 0; i < events.size(); i++) {
        FUZZ_CHECK(events[i].request == VINPUT_IOC_KEY || events[i].request == VINPUT_IOC_POINTER);
        ModelEvent event = {events[i].request, {}};
        memcpy(event.words, events[i].words, sizeof(event.words));
        FUZZ_CHECK(event == g_expected[i]);
    }
    FUZZ_CHECK(g_broadcasts == g_expected_broadcasts);
    FUZZ_CHECK(g_dispatch_state.mouse_mode.load() == (g_model.mouse_mode ? 1 : 0));
    FUZZ_CHECK(g_dispatch_state.mouse_step.load() == g_model.step);
    g_expected.clear();
}

// The read time-out request, sent before every read: the pass before it is complete here.
int driver_request(unsigned long request, unsigned long timeout_ms) {
    FUZZ_CHECK(request == IR_IOC_SET_READ_TIMEOUT);
    check_pass();
    FUZZ_CHECK(timeout_ms == g_read_timeout_ms);
    g_passes++;
    if (g_cursor >= g_input_size) {
        g_sample_thread_exit = 1;
        errno = EIO;
        return -1;
    }
    if (g_flip_period != 0 && g_records != 0 && g_records % g_flip_period == 0) {
        infrared_state_set(infrared_state_get() != 0 ? 0 : g_browser_value);
    }
    // At most once per record, so the stream always moves on.
    if (g_timeout_fail_period != 0 && g_passes % g_timeout_fail_period == 0 &&
        g_failed_at != g_cursor) {
        g_failed_at = g_cursor;
        errno = EIO;
        return -1;
    }
    return 0;
}

ssize_t driver_read(void* buffer, size_t count) {
    FUZZ_CHECK(count == IR_KEY_RECORD_SIZE);
    size_t left = g_input_size - g_cursor;
    size_t length = left < count ? left : count;
    memcpy(buffer, g_input + g_cursor, length);
    g_cursor += length;
    g_records++;
    if (length == IR_KEY_RECORD_SIZE && g_fetch_mode == 0) model_key(buffer);
    return static_cast<ssize_t>(length);
}

}  // namespace

// The power key's broadcast: counted, not run; the command it would be has ended at once.
constexpr pid_t kBroadcastPid = INT_MAX;
extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t*,
                           const posix_spawnattr_t*, char* const argv[], char* const[]) {
    FUZZ_CHECK(path[0] == '/' && argv[0] != nullptr && argv[1] != nullptr && argv[2] != nullptr &&
               argv[3] == nullptr);
    FUZZ_CHECK(strcmp(argv[1], "-c") == 0);
    FUZZ_CHECK(strcmp(argv[2], "am broadcast -a com.vastel.ledcmd --es data TURNOFF") == 0);
    g_broadcasts++;
    *pid = kBroadcastPid;
    return 0;
}

extern "C" pid_t waitpid(pid_t pid, int* status, int) {
    FUZZ_CHECK(pid == kBroadcastPid);
    if (status != nullptr) *status = 0;
    return pid;
}

// The loop's pauses after passes that failed at once: tiny inputs, each a failing pass, would
// otherwise add up to a pause per input. Other threads (libFuzzer's) sleep as they ask.
extern "C" int nanosleep(const struct timespec* wait, struct timespec* left) {
    if (g_in_loop) return 0;
    return static_cast<int>(syscall(SYS_nanosleep, wait, left));
}

// The Android log is the platform's; here it only slows the run.
extern "C" int __android_log_print(int, const char*, const char*, ...) { return 1; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The loop's lines are the daemon's; here they only slow the run.
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
    FakeIrDriver driver;
    driver.request = driver_request;
    driver.read = driver_read;
    fake_driver_install(driver);

    // The tables come through the loader, as in the daemon.
    const char* dir = getenv("TMPDIR");
    std::string path =
        std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/fuzz_dispatch.XXXXXX";
    int fd = mkstemp(&path[0]);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, kKeyMap, sizeof(kKeyMap) - 1) ==
               static_cast<ssize_t>(sizeof(kKeyMap) - 1));
    close(fd);
    key_map_load_path(path.c_str());
    unlink(path.c_str());
    FUZZ_CHECK(g_key_map_tables[0].count == 10 && g_key_map_tables[1].count == 6);
    g_loaded_map = {{
        {{0xed12ff00, KEY_CODE_POWER},
         {0xfe01ff00, 2},
         {0xfd02ff00, 3},
         {0xe817ff00, 115},
         {0xe916ff00, KEY_CODE_UP},
         {0xe51aff00, KEY_CODE_DOWN},
         {0xae51ff00, KEY_CODE_LEFT},
         {0xaf50ff00, KEY_CODE_RIGHT},
         {0xec13ff00, KEY_CODE_ENTER},
         {0xb34cff00, KEY_CODE_FN_S}},
        {{0xfd02ff00, KEY_CODE_RIGHT},
         {0x2a, KEY_CODE_ENTER},
         {0x2a, 113},
         {0x0, KEY_CODE_POWER},
         {0x7, 0},
         {~0ull, KEY_CODE_FN_S}},
    }};
    // The rules read the tables as written in kKeyMap; the loader must have filled them so.
    for (int t = 0; t < KEY_MAP_TABLE_COUNT; t++) {
        FUZZ_CHECK(g_loaded_map.tables[t].size() == g_key_map_tables[t].count);
        for (size_t i = 0; i < g_loaded_map.tables[t].size(); i++) {
            FUZZ_CHECK(g_key_map_tables[t].entries[i].ir_keycode ==
                       g_loaded_map.tables[t][i].ir_code);
            FUZZ_CHECK(g_key_map_tables[t].entries[i].linux_keycode ==
                       g_loaded_map.tables[t][i].linux_key);
        }
    }
    return 0;
}

namespace {

// The daemon's tables from remotes, through the loader's own rules, and the model's from the
// same; the look-up must answer as the scan does.
void load_remotes(const std::vector<std::vector<ModelEntry>>& remotes) {
    g_model_map = lookup_load(remotes);
    FUZZ_CHECK(lookup_agrees(g_model_map, g_key_map_tables));
}

// The tables of an input with bit 5; the bytes they took, or 0 when the input is too short.
size_t tables_from_input(const uint8_t* bytes, size_t size) {
    if (size < 1) return 0;
    unsigned counts[KEY_MAP_TABLE_COUNT] = {bytes[0] & 0x0fu, unsigned(bytes[0]) >> 4};
    size_t used = 1 + 2 * (counts[0] + counts[1]);
    if (size < used) return 0;
    const uint8_t* entry = bytes + 1;
    std::vector<std::vector<ModelEntry>> remotes(KEY_MAP_TABLE_COUNT);
    for (int t = 0; t < KEY_MAP_TABLE_COUNT; t++) {
        for (unsigned i = 0; i < counts[t]; i++, entry += 2) {
            remotes[t].push_back({entry[0], kKeys[entry[1] % (sizeof(kKeys) / sizeof(kKeys[0]))]});
        }
    }
    load_remotes(remotes);
    return used;
}

// The large key map of an input with bit 6; the bytes it took, or 0 when the input is too short.
size_t large_map_from_input(const uint8_t* bytes, size_t size) {
    constexpr size_t kUsed = 6;
    if (size < kUsed) return 0;
    size_t remote_count = 1 + (bytes[0] & 3u) % 3;
    unsigned kind = (bytes[0] >> 2 & 3u) % 3;
    uint64_t seed = bytes[4] | unsigned(bytes[5]) << 8;
    auto next = [&seed] {  // splitmix64
        uint64_t z = (seed += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    };
    std::vector<std::vector<ModelEntry>> remotes(remote_count);
    for (size_t r = 0; r < remote_count; r++) {
        for (unsigned i = 0; i < 2u * bytes[1 + r]; i++) {
            uint64_t random = next();
            uint64_t code = kind == 0   ? random % 8
                            : kind == 1 ? 0x1200ff00u | (random % 256) << 16
                                        : random;
            remotes[r].push_back({code, kKeys[next() % (sizeof(kKeys) / sizeof(kKeys[0]))]});
        }
    }
    load_remotes(remotes);
    return kUsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    constexpr size_t kHeader = 3;
    if (size < kHeader) return 0;
    uint8_t flags = input[0];
    g_flip_period = input[1];
    g_timeout_fail_period = input[2];
    g_input = input + kHeader;
    g_input_size = size - kHeader;
    if (flags & 0x60) {
        size_t used = flags & 0x20 ? tables_from_input(g_input, g_input_size)
                                   : large_map_from_input(g_input, g_input_size);
        if (used == 0) return 0;
        g_input += used;
        g_input_size -= used;
    } else {
        load_remotes({g_loaded_map.tables[0], g_loaded_map.tables[1]});
    }
    g_cursor = 0;
    g_passes = 0;
    g_records = 0;
    g_failed_at = SIZE_MAX;

    g_fetch_mode = (flags & 0x01) ? 1 : 0;
    dispatch_state_reset(&g_dispatch_state);
    g_dispatch_state.mouse_mode.store((flags & 0x02) ? 1 : 0);
    g_browser_value = input[1] % 2 ? 1 : -7;  // any non-zero value is browser mode
    infrared_state_set((flags & 0x04) ? g_browser_value : 0);
    g_debug_print = (flags & 0x08) ? 1 : 0;
    g_model_options.text = false;
    g_model_options.vinput_open = !(flags & 0x10);
    g_vinput_fd = g_model_options.vinput_open ? fake_vinput_node() : -1;
    g_ir_fd = fake_ir_node();
    g_sample_thread_exit = 0;

    g_model = DispatchModel();
    g_model.mouse_mode = g_dispatch_state.mouse_mode.load() != 0;
    g_model.step = g_dispatch_state.mouse_step.load();
    fake_vinput_take();
    // Start-up, not the loop, releases what a run before may have left.
    g_expected.clear();
    g_broadcasts = 0;
    g_expected_broadcasts = 0;

    g_in_loop = true;
    ir_sample_thread(nullptr);
    g_in_loop = false;

    // The last pass was checked at the request that found the stream used up; what follows is
    // the loop's end, which releases what is still pressed.
    FUZZ_CHECK(g_cursor == g_input_size);
    ModelOutcome end;
    model_release_all(&g_model, g_model_options, &end);
    g_expected = end.events;
    check_pass();
    return 0;
}
