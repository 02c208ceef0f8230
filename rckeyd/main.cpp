// SPDX-License-Identifier: Apache-2.0
// rckeyd: the user-space end of the box's infrared remote. Start-up runs in a fixed order on
// the main thread; the key dispatch thread then does the work until a stop signal ends it (or
// the process is killed).
#define LOG_TAG "rckeyd"  // before the platform headers, which default it

#include <android/log.h>
#include <fcntl.h>
#include <paths.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "cmdline.h"
#include "console.h"
#include "dispatch/dispatch.h"
#include "dispatch/stop.h"
#include "dispatch/vinput.h"
#include "ir/ir.h"
#include "keymap/keymap.h"
#include "messages.h"
#include "service/infrared_dump.h"
#include "service/service_thread.h"
#include "state/settings.h"
#include "state/status.h"
#include "vendor.h"
#include "wakeup.h"

// With fewer descriptors than this the service thread or the power broadcast runs short, as
// measured on the bench: the daemon's own take 0 to 7 (console, the two devices, the service's
// socket and poll sets), a dump's connection and the descriptor it passes 8 and 9; the
// broadcast's shell keeps the script it runs at 10 or above, as shells do, and the command's
// first redirection takes the next.
static const rlim_t STARTUP_MIN_DESCRIPTORS = 12;

// Descriptors 0 to 2 are the console's. One left closed by whoever started the daemon would be
// taken by the next open, a device, and the messages would go into it: /dev/null takes its
// place before anything is opened.
static void startup_guard_stdio() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor, fd itself, as those below it are open.
        if (open(_PATH_DEVNULL, O_RDWR) != fd) {
            __android_log_print(ANDROID_LOG_WARN, LOG_TAG, MSG_LOG_STDIO_CLOSED, fd);
            exit(-1);
        }
    }
}

// Said once, as nothing else reports the failures a low limit causes later.
static void startup_check_descriptor_limit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= STARTUP_MIN_DESCRIPTORS) return;
    errno = EMFILE;
    perror(MSG_FEW_DESCRIPTORS);
    __android_log_print(ANDROID_LOG_WARN, LOG_TAG, MSG_FEW_DESCRIPTORS_LOG,
                        (unsigned long long)limit.rlim_cur,
                        (unsigned long long)STARTUP_MIN_DESCRIPTORS);
}

static void startup_fail_usage(const char* message, const char* program) {
    console_puts(message);
    cmdline_print_usage(program);
    exit(-1);
}

// The checks of the settings that the command line leaves to start-up.
static void startup_check_settings(const char* program) {
    if (g_fetch_mode_count > 1 || (g_fetch_mode != 0 && g_fetch_mode != 1)) {
        startup_fail_usage(MSG_FETCH_MODE_ERROR, program);
    }
    if (g_keyup_event_count > 1 || (g_keyup_event != 0 && g_keyup_event != 1)) {
        startup_fail_usage(MSG_KEYUP_EVENT_ERROR, program);
    }
    if (g_repeat_event_count > 1 || g_repeat_interval_count > 1) {
        startup_fail_usage(MSG_OPTION_REPEATED, program);
    }
}

static void startup_fail(const char* message) {
    perror(message);
    exit(-1);
}

// Sends the configuration the settings ask for; none but the fetch mode is sent unless given.
static void startup_configure_ir() {
    if (g_fetch_mode == 0) {
        ir_set_keyup_timeout(0);
        if (g_keyup_event_count > 0 && ir_set_keyup_enabled(g_keyup_event) != 0) {
            startup_fail(MSG_KEYUP_EVENT_FAILED);
        }
        if (g_keyup_timeout_count > 0) {
            console_puts(MSG_KEYUP_TIMEOUT_UNSUPPORTED);
        }
        if (g_repeat_event_count > 0 && ir_set_repeat_enabled(g_repeat_event) != 0) {
            startup_fail(MSG_REPEAT_EVENT_FAILED);
        }
        if (g_repeat_interval_count > 0 && ir_set_repeat_interval(g_repeat_interval) != 0) {
            startup_fail(MSG_REPEAT_INTERVAL_FAILED);
        }
    }
    if (ir_set_fetch_mode(g_fetch_mode) != 0) {
        startup_fail(MSG_FETCH_MODE_FAILED);
    }
    if (g_module_enable_set && ir_set_module_enabled(g_module_enable) != 0) {
        startup_fail(MSG_MODULE_FAILED);
    }
}

// The dispositions that hold from the start; the dump's timer signal among them, so that one
// from outside before the first dump ends nothing.
static void startup_signals() {
    stop_signals_setup();
    infrared_dump_signal_setup();
}

int main(int argc, char* argv[]) {
    pthread_t service_thread;
    pthread_t sample_thread;
    pthread_attr_t attr;

    startup_guard_stdio();
    startup_signals();
    parse_command_line(argc, argv);

    if (vinput_open() == -1) {
        console_puts(MSG_VINPUT_FATAL);
        exit(-1);
    }
    // What a killed predecessor left pressed goes first, before anything that can fail or hang
    // (the key map, vendor code), and whatever the key map says now.
    vinput_release_every_key();
    console_hold();
    key_map_load(&g_status_key_map_observer);
    console_release();
    vendor_load();
    // A library's constructor may have reset one (SIGPIPE to its default, say).
    startup_signals();
    wakeup_setup();
    gpio_setup();
    startup_check_settings(argv[0]);

    console_printf(MSG_IR_OPENING);
    if (ir_open() != 0) {
        startup_fail(MSG_IR_OPEN_FAILED);
    }
    startup_configure_ir();
    startup_check_descriptor_limit();
    // From here a stop signal ends the key loop, which releases what it pressed. Set again
    // after the vendor code has run, which may have changed any of them.
    stop_signals_catch(infrared_dump_signal_setup());

    __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, MSG_LOG_SERVICE_CREATING);
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    bool service_started =
        pthread_create(&service_thread, &attr, StartInfraredService, nullptr) == 0;
    pthread_attr_destroy(&attr);
    __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, MSG_LOG_SERVICE_CREATED);

    console_puts(MSG_IR_THREAD);
    int err = pthread_create(&sample_thread, nullptr, ir_sample_thread, nullptr);
    if (err != 0) {
        errno = err;  // pthread_create reports by result, perror reads errno
        startup_fail(MSG_THREAD_FAILED);
    }
    pthread_join(sample_thread, nullptr);

    console_puts(MSG_THREAD_EXIT);
    stop_signals_finish();
    // Without a service thread there is nobody to signal.
    if (service_started) {
        err = pthread_kill(service_thread, SIGUSR1);
        if (err != 0) {
            __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG,
                                "Error cancelling thread %ld, error = %d;", (long)service_thread,
                                err);
        }
    }
    ir_close();
    return 0;
}
