// SPDX-License-Identifier: Apache-2.0
// The floor of the dispatch benchmark: per key the same device requests as the daemon's key
// loop (the read time-out, one 56-byte read, one key injection) and the same per-key line,
// with no look-up and no logic of its own. It runs on the bench like the daemon and never ends
// by itself. With the argument "miss" it stands for a code in no table: the line shows key 0
// and nothing is injected.
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "dispatch/vinput.h"
#include "ir/ir.h"
#include "messages.h"

// The key every line shows and every injection carries: a mapped key's width.
constexpr int32_t FLOOR_KEY = 103;
constexpr unsigned long FLOOR_READ_TIMEOUT_MS = 200;

static int g_floor_ir_fd = -1;      // the bench's IR node
static int g_floor_vinput_fd = -1;  // the bench's virtual input node
static bool g_floor_miss = false;

static void* floor_loop(void*) {
    for (;;) {
        IrKeyRecord record;
        ioctl(g_floor_ir_fd, IR_IOC_SET_READ_TIMEOUT, FLOOR_READ_TIMEOUT_MS);
        if (read(g_floor_ir_fd, &record, sizeof record) != static_cast<ssize_t>(sizeof record)) {
            continue;
        }
        // As the daemon's console: the whole line in one write.
        printf(MSG_KEY_READ, g_floor_miss ? 0 : FLOOR_KEY, record.status, 0);
        fflush(stdout);
        if (g_floor_miss) continue;
        VinputKeyRecord key = {FLOOR_KEY, record.status == KEY_STATUS_DOWN ? 1 : 0, {0, 0}};
        ioctl(g_floor_vinput_fd, VINPUT_IOC_KEY, &key);
    }
    return nullptr;
}

int main(int argc, char* argv[]) {
    g_floor_miss = argc > 1 && strcmp(argv[1], "miss") == 0;
    g_floor_ir_fd = open("/dev/zq_ir", O_RDWR);
    g_floor_vinput_fd = open("/dev/vinput", O_RDONLY);
    if (g_floor_ir_fd < 0 || g_floor_vinput_fd < 0) {
        perror("perf_floor: open");
        return 1;
    }
    // On a thread of its own, as the daemon's loop is, so the C library takes the same
    // locking paths.
    pthread_t thread;
    if (pthread_create(&thread, nullptr, floor_loop, nullptr) != 0) return 1;
    pthread_join(thread, nullptr);
    return 0;
}
