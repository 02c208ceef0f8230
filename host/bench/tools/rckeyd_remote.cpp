// SPDX-License-Identifier: Apache-2.0
// A live virtual remote: keys of the PC keyboard stand for the buttons of a remote in a key map,
// and are fed to the daemon on a bench as the IR driver would decode them, while the screen
// shows what the daemon injects and where its pointer is.
//
// The pieces: remote/remote_keys (which PC key is which button, and the buttons' codes),
// remote/remote_timing (when DOWN, HOLD and UP go), remote/remote_view (the screen). This file
// holds the terminal, the bench and the loop that ties them together.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "keymap/keymap.h"
#include "process.h"
#include "remote/remote_keys.h"
#include "remote/remote_timing.h"
#include "remote/remote_view.h"
#include "service/infrared_client.h"
#include "tool_options.h"
#include "vm.h"

// An escape sequence not complete by then was a lone Escape.
constexpr int REMOTE_ESCAPE_MS = 50;
// How often the bench's records are looked at when nothing else wakes the loop.
constexpr int REMOTE_REFRESH_MS = 30;
// A service call that has not answered by then is given up.
constexpr int REMOTE_SERVICE_TIMEOUT_MS = 3000;
// How often the daemon's dump is asked for its status line.
constexpr int REMOTE_DUMP_INTERVAL_MS = 1000;

// The dump in flight on a thread of its own, so the screen never waits for it.
struct RemoteDump {
    std::mutex lock;
    bool busy = false;
    bool answered = false;
    std::string text;
};

// One run of the remote: the buttons, the screen, the timing, and where it sends.
struct Remote {
    RemoteButtons buttons = remote_buttons_new();
    RemoteView view;
    RemoteTiming timing;
    int ir_fd = -1;  // the bench's IR node, opened for writing without blocking
    Bench bench;     // the bench this program started, when it did
    bool own_bench = false;
    long records_sent = 0;
    std::string shown;  // the screen the terminal shows
    std::shared_ptr<RemoteDump> dump = std::make_shared<RemoteDump>();
    int64_t dump_asked = 0;
    int remote = 0;  // the key map's remote whose codes are sent (1 or 2), 0 for either
};

// Only what signal handlers and the exit handler reach is kept here.
static struct termios g_saved_termios;
static bool g_terminal_raw = false;
static volatile sig_atomic_t g_quit_signal = 0;
static volatile sig_atomic_t g_resized = 0;

static int64_t remote_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

static void remote_usage(FILE* out, const char* program) {
    fprintf(out,
            "usage: %s -k KEYMAP [-r 1|2] [-d DIR] [-- RCKEYD-OPTIONS]\n"
            "       %s -b DIR [-k KEYMAP] [-r 1|2]\n"
            "       %s -h|--help\n"
            "Keys of this terminal stand for the buttons of the remote in KEYMAP, pressed\n"
            "on a bench where rckeyd runs; the screen shows what rckeyd injects.\n"
            "  -k KEYMAP  the remote's key map; without -b, rckeyd starts on a fresh bench\n"
            "             with it as /etc/key.xml, and stops when this program ends\n"
            "  -d DIR     that bench's directory, kept afterwards (default: a temporary one)\n"
            "  -b DIR     a bench where rckeyd runs already (rckeyd-bench -l -d DIR), left\n"
            "             running; KEYMAP defaults to DIR/key.xml\n"
            "  -r 1|2     send the codes of that remote of the key map alone (default: the\n"
            "             first remote's, then the second's for a key the first lacks)\n"
            "PC keys and the buttons they stand for (the first name the key map has):\n"
            "  arrows     KEY_UP KEY_DOWN KEY_LEFT KEY_RIGHT\n"
            "  Enter      OK: KEY_ENTER or KEY_OK\n"
            "  0-9        KEY_0 .. KEY_9\n"
            "  p          KEY_POWER\n"
            "  Backspace  KEY_BACK\n"
            "  h          KEY_HOMEPAGE or KEY_HOME\n"
            "  m          KEY_MENU\n"
            "  + (or =) - KEY_VOLUMEUP KEY_VOLUMEDOWN\n"
            "  ] [        KEY_CHANNELUP KEY_CHANNELDOWN (also Page Up, Page Down)\n"
            "  x          KEY_MUTE\n"
            "  f          KEY_FN_S, the mouse-mode key (toggles on its release)\n"
            "  b          toggles browser mode through the infrared service\n"
            "  q          quits (so does Ctrl-C); a bench it started is stopped\n"
            "A key's first byte sends DOWN. While the terminal repeats it, HOLD follows\n"
            "every %d ms; UP goes when no repeat came for %d ms after the first byte, or\n"
            "for %d ms once repeats began. Another key releases the held one first.\n"
            "The pointer screen shows %dx%d units of the pointer's motion, %dx%d to a cell,\n"
            "starting in the middle; the pointer stops at its edges.\n",
            program, program, program, REMOTE_HOLD_INTERVAL_MS, REMOTE_FIRST_RELEASE_MS,
            REMOTE_REPEAT_RELEASE_MS, REMOTE_PLANE_WIDTH, REMOTE_PLANE_HEIGHT, REMOTE_CELL_WIDTH,
            REMOTE_CELL_HEIGHT);
}

static void remote_on_quit(int) { g_quit_signal = 1; }
static void remote_on_resize(int) { g_resized = 1; }

static void remote_write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

static void remote_terminal_restore() {
    if (!g_terminal_raw) return;
    g_terminal_raw = false;
    // The main screen back, the cursor shown, the modes as they were.
    remote_write_all(STDOUT_FILENO, "\x1b[0m\x1b[?1049l\x1b[?25h");
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
}

static bool remote_terminal_raw() {
    if (tcgetattr(STDIN_FILENO, &g_saved_termios) != 0) return false;
    struct termios raw = g_saved_termios;
    // Ctrl-C and Ctrl-Z come as bytes: quitting must go through the restore.
    raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~(ICRNL | INLCR | IXON);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return false;
    g_terminal_raw = true;
    atexit(remote_terminal_restore);
    remote_write_all(STDOUT_FILENO, "\x1b[?1049h\x1b[?25l\x1b[2J");
    return true;
}

// Sends one record of a button; false (and the reason on the message line) when it could not.
static bool remote_send(Remote* r, int button, const char* status) {
    const RemoteButton& b = r->buttons.buttons[button];
    char item[64];
    snprintf(item, sizeof(item), "%s 0x%llx\n", status, static_cast<unsigned long long>(b.code));
    char shown[96];
    snprintf(shown, sizeof(shown), "%s %s 0x%llx", status, b.name,
             static_cast<unsigned long long>(b.code));
    for (char* c = shown; *c && *c != ' '; c++) *c = static_cast<char>(toupper(*c));
    if (r->view.daemon_gone) {
        r->view.message = "not sent, rckeyd has ended: " + std::string(shown);
        return false;
    }
    if (!bench_feed_fd(r->ir_fd, item)) {
        r->view.message = "cannot send " + std::string(shown) + ": " + strerror(errno);
        return false;
    }
    r->records_sent++;
    r->view.last_sent = shown;
    return true;
}

// A byte sequence of a button came.
static void remote_button(Remote* r, int button, int64_t now) {
    const RemoteButton& b = r->buttons.buttons[button];
    if (!b.name) {
        remote_timing_release(&r->timing);
        std::string names = b.names[0];
        if (b.names[1]) names += " or " + std::string(b.names[1]);
        r->view.message = (r->remote ? "remote " + std::to_string(r->remote) + " of " : "") +
                          "the key map has no " + names;
        return;
    }
    if (button != r->timing.held) r->view.message.clear();
    remote_timing_key(&r->timing, button, now);
}

// One call of the infrared service, on a thread of its own so that a daemon that never answers
// costs the screen no more than REMOTE_SERVICE_TIMEOUT_MS. False, with why, when it failed.
struct RemoteCall {
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;
    bool found = false;
    android::status_t status = android::UNKNOWN_ERROR;
    int32_t state = 0;
};
// A kernel bench's daemon is in its machine, reached through the machine's own service and
// dumpsys (vm.h); empty for the host bench.
static std::string g_vm_bench;

// The call as the machine's `service call` makes it; the state is the reply's first word.
static bool remote_vm_service_call(bool set, int32_t value, int32_t* state, std::string* why) {
    std::string command = std::string("service call ") + INFRARED_SERVICE_NAME + " " +
                          std::to_string(set ? INFRARED_SET_STATE : INFRARED_GET_STATE);
    if (set) command += " i32 " + std::to_string(value);
    std::string out;
    int status = vm_command(g_vm_bench, command, &out, REMOTE_SERVICE_TIMEOUT_MS);
    size_t parcel = out.find("Parcel(");
    if (status < 0) {
        *why = "no answer";
    } else if (status != 0 || parcel == std::string::npos) {
        *why = "failed: " + out.substr(0, out.find('\n'));
    } else {
        if (state != nullptr)
            *state = static_cast<int32_t>(strtoul(out.c_str() + parcel + 7, nullptr, 16));
        return true;
    }
    return false;
}

static bool remote_service_call(bool set, int32_t value, int32_t* state, std::string* why) {
    if (!g_vm_bench.empty()) return remote_vm_service_call(set, value, state, why);
    auto call = std::make_shared<RemoteCall>();
    std::thread([call, set, value] {
        android::sp<android::IBinder> service = infrared_client_find(0);
        int32_t got = 0;
        android::status_t status = android::NAME_NOT_FOUND;
        if (service != nullptr) {
            status = set ? infrared_client_set(service, value) : infrared_client_get(service, &got);
        }
        std::lock_guard<std::mutex> hold(call->lock);
        call->found = service != nullptr;
        call->status = status;
        call->state = got;
        call->done = true;
        call->answered.notify_all();
    }).detach();
    std::unique_lock<std::mutex> hold(call->lock);
    if (!call->answered.wait_for(hold, std::chrono::milliseconds(REMOTE_SERVICE_TIMEOUT_MS),
                                 [&] { return call->done; })) {
        *why = "no answer";
        return false;
    }
    if (!call->found) {
        *why = std::string(INFRARED_SERVICE_NAME) + " is not registered";
        return false;
    }
    if (call->status != android::NO_ERROR) {
        *why = "failed with status " + std::to_string(call->status);
        return false;
    }
    if (state != nullptr) *state = call->state;
    return true;
}

static void remote_browser_toggle(Remote* r) {
    int32_t state;
    std::string why;
    if (!remote_service_call(false, 0, &state, &why)) {
        r->view.message = "browser mode: service: " + why;
        return;
    }
    int32_t wanted = state != 0 ? 0 : 1;
    if (!remote_service_call(true, wanted, nullptr, &why)) {
        r->view.message = "browser mode: service: " + why;
        return;
    }
    if (!remote_service_call(false, 0, &state, &why)) {
        r->view.message =
            "browser mode: set " + std::to_string(wanted) + ", then the service: " + why;
        return;
    }
    remote_view_answered(&r->view, state);
    r->view.message = "browser mode: set " + std::to_string(wanted) + ", the service now gives " +
                      std::to_string(state);
}

// Asks for a dump now and then, and takes the status line of one that has come.
static void remote_dump_poll(Remote* r, int64_t now) {
    std::shared_ptr<RemoteDump> dump = r->dump;
    std::lock_guard<std::mutex> hold(dump->lock);
    if (dump->answered) {
        dump->answered = false;
        r->view.status = remote_status_line(dump->text);
    }
    if (dump->busy || r->view.daemon_gone || now - r->dump_asked < REMOTE_DUMP_INTERVAL_MS) return;
    r->dump_asked = now;
    dump->busy = true;
    std::thread([dump] {
        std::string text;
        bool ok;
        if (!g_vm_bench.empty()) {
            ok = vm_command(g_vm_bench, std::string("dumpsys ") + INFRARED_SERVICE_NAME, &text,
                            REMOTE_SERVICE_TIMEOUT_MS) == 0;
        } else {
            android::sp<android::IBinder> service = infrared_client_find(0);
            ok = service != nullptr && infrared_client_dump(service, &text) == android::NO_ERROR;
        }
        std::lock_guard<std::mutex> hold(dump->lock);
        dump->busy = false;
        if (ok) {
            dump->text = text;
            dump->answered = true;
        }
    }).detach();
}

// Writes the screen when it differs from what the terminal shows.
static void remote_draw(Remote* r, bool force) {
    struct winsize ws = {};
    size_t cols = 80, lines = 24;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        cols = ws.ws_col;
        lines = ws.ws_row;
    }
    r->view.held = r->timing.held >= 0;
    std::string screen = remote_view_render(r->view, r->buttons, cols, lines);
    if (!force && screen == r->shown) return;
    r->shown = screen;
    remote_write_all(STDOUT_FILENO, screen);
}

// Handles the keys in the input; false once q came.
static bool remote_take_input(Remote* r, std::string* input, bool complete, int64_t now) {
    while (!input->empty()) {
        size_t used;
        int target = remote_match_key(*input, complete, &used);
        if (used == 0) return true;
        input->erase(0, used);
        if (target == A_QUIT) return false;
        if (target == A_BROWSER) {
            remote_timing_release(&r->timing);
            remote_browser_toggle(r);
        } else if (target < B_COUNT) {
            remote_button(r, target, now);
        } else {
            // Still a key of its own: the held one was let go for it.
            remote_timing_release(&r->timing);
            r->view.message = "that key stands for no button (the keys are below)";
        }
    }
    return true;
}

static bool remote_open_ir(Remote* r, const char* program) {
    std::string error;
    r->ir_fd = bench_open_ir_node(r->view.bench_dir, &error);
    if (r->ir_fd >= 0) return true;
    fprintf(stderr, "%s: %s\n", program, error.c_str());
    return false;
}

static void remote_loop(Remote* r) {
    std::string input;
    int64_t input_since = 0;
    bool running = true;
    while (running && !g_quit_signal) {
        int64_t now = remote_now_ms();
        int timeout = REMOTE_REFRESH_MS;
        if (!input.empty()) {
            timeout = std::min<int64_t>(
                timeout, std::max<int64_t>(0, REMOTE_ESCAPE_MS - (now - input_since)));
        }
        timeout = remote_timing_wait_ms(r->timing, now, timeout);
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        int ready = poll(&p, 1, timeout);
        now = remote_now_ms();
        if (ready > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[256];
            ssize_t n = read(STDIN_FILENO, buf, sizeof(buf));
            if (n > 0) {
                if (input.empty()) input_since = now;
                input.append(buf, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                break;  // the terminal is gone
            }
        }
        if (!input.empty()) {
            bool complete = now - input_since >= REMOTE_ESCAPE_MS;
            size_t before = input.size();
            running = remote_take_input(r, &input, complete, now);
            if (input.size() != before) input_since = now;
        }
        remote_timing_tick(&r->timing, now);
        if (r->own_bench && !r->view.daemon_gone && !bench_running(&r->bench)) {
            r->view.daemon_gone = true;
            remote_timing_forget(&r->timing);
        }
        remote_view_follow(&r->view);
        remote_dump_poll(r, now);
        bool resized = g_resized;
        if (resized) {
            g_resized = 0;
            remote_write_all(STDOUT_FILENO, "\x1b[2J");
        }
        remote_draw(r, resized);
    }
    remote_timing_release(&r->timing);
}

int main(int argc, char* argv[]) {
    const char* program = argv[0];
    std::string key_map, attach_dir;
    BenchSetup setup;
    Remote remote;
    Remote* r = &remote;
    r->timing.send = [r](int button, const char* status) { return remote_send(r, button, status); };
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, ":k:d:b:r:h", TOOL_LONG_OPTIONS, nullptr)) != -1) {
        switch (opt) {
            case 'r':
                if (strcmp(optarg, "1") != 0 && strcmp(optarg, "2") != 0) {
                    fprintf(stderr, "%s: -r wants 1 or 2, the remote of the key map, not %s\n",
                            program, optarg);
                    remote_usage(stderr, program);
                    return 2;
                }
                r->remote = optarg[0] - '0';
                break;
            case 'k':
                key_map = optarg;
                break;
            case 'd':
                setup.dir = optarg;
                break;
            case 'b':
                attach_dir = optarg;
                break;
            case TOOL_VERSION_OPTION:
                return tool_version(argv[0]);
            case 'h':
                remote_usage(stdout, program);
                return 0;
            default:
                fprintf(stderr, "%s: %s\n", program, tool_option_error(opt, argv).c_str());
                remote_usage(stderr, program);
                return 2;
        }
    }
    std::vector<std::string> daemon_args(argv + optind, argv + argc);
    bool attach = !attach_dir.empty();
    if ((!attach && key_map.empty()) || (attach && (!setup.dir.empty() || !daemon_args.empty()))) {
        fprintf(stderr, "%s: %s\n", program,
                attach ? "-b drives a running daemon: no -d and no daemon options"
                       : "-k KEYMAP or -b DIR is needed");
        remote_usage(stderr, program);
        return 2;
    }
    if (key_map.empty()) key_map = attach_dir + "/" BENCH_KEY_MAP;
    if (!remote_buttons_load(&r->buttons, key_map.c_str(), program)) return 1;
    if (r->remote) {
        const KeyMapTable& own = g_key_map_tables[r->remote - 1];
        if (own.count == 0) {
            fprintf(stderr, "%s: %s has no remote %d with keys\n", program, key_map.c_str(),
                    r->remote);
            return 1;
        }
        remote_buttons_from_remote(&r->buttons, r->remote - 1);
        r->view.message = "sending the codes of remote " + std::to_string(r->remote) + ", " +
                          std::string(own.name);
    }
    if (attach) {
        remote_view_open(&r->view, attach_dir);
        if (!remote_open_ir(r, program)) return 1;
    }
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        fprintf(stderr, "%s: needs a terminal on standard input and output\n", program);
        return 2;
    }

    struct sigaction quit = {};
    quit.sa_handler = remote_on_quit;
    sigaction(SIGINT, &quit, nullptr);
    sigaction(SIGTERM, &quit, nullptr);
    sigaction(SIGHUP, &quit, nullptr);
    struct sigaction resize = {};
    resize.sa_handler = remote_on_resize;
    sigaction(SIGWINCH, &resize, nullptr);

    bool keep_bench = attach || !setup.dir.empty();
    if (!attach) {
        std::ifstream in(key_map, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        setup.key_map = text.str();
        setup.has_key_map = true;
        fprintf(stderr, "%s: starting rckeyd on a bench\n", program);
        if (!bench_create(&r->bench, setup)) {
            fprintf(stderr, "%s: %s\n", program, r->bench.error.c_str());
            return 1;
        }
        if (!bench_start(&r->bench, daemon_args) ||
            !bench_sync(&r->bench)) {
            fprintf(stderr, "%s: rckeyd did not start on the bench %s; its output:\n%s%s", program,
                    r->bench.dir.c_str(), bench_read(&r->bench, BENCH_STDOUT).c_str(),
                    bench_read(&r->bench, BENCH_STDERR).c_str());
            if (keep_bench) {
                bench_stop(&r->bench);
            } else {
                bench_remove(&r->bench);
            }
            return 1;
        }
        r->own_bench = true;
        remote_view_open(&r->view, r->bench.dir);
        // What the key loop released at its start, before any button, is no button's doing.
        bench_follow(&r->view.vinput_log);
    }
    // The service of the bench's daemon, in this process's binder, or in its machine's.
    setenv("HOST_BINDER_DIR", (r->view.bench_dir + "/binder").c_str(), 1);
    if (!r->own_bench && vm_bench_running(r->view.bench_dir)) g_vm_bench = r->view.bench_dir;
    if (r->own_bench && infrared_client_find(REMOTE_SERVICE_TIMEOUT_MS) == nullptr) {
        r->view.message = "rckeyd has not registered its service yet";
    }
    // Set only now: an ignored signal stays ignored in the daemon it starts.
    signal(SIGPIPE, SIG_IGN);
    int status = 0;
    if (r->ir_fd < 0 && !remote_open_ir(r, program)) {
        status = 1;
    } else {
        // Messages of the bench library would land in the middle of the screen.
        int saved_err = dup(STDERR_FILENO);
        int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd >= 0) dup2(null_fd, STDERR_FILENO);
        if (!remote_terminal_raw()) {
            if (saved_err >= 0) dup2(saved_err, STDERR_FILENO);
            fprintf(stderr, "%s: cannot set up the terminal: %s\n", program, strerror(errno));
            status = 1;
        } else {
            // A daemon just started has infraredState 0; one running already is asked.
            int32_t state = 0;
            std::string why;
            if (r->own_bench || remote_service_call(false, 0, &state, &why)) {
                remote_view_answered(&r->view, state);
            }
            remote_view_follow(&r->view);
            remote_draw(r, true);
            remote_loop(r);
            remote_terminal_restore();
        }
        if (saved_err >= 0) {
            dup2(saved_err, STDERR_FILENO);
            close(saved_err);
        }
        if (null_fd >= 0) close(null_fd);
        close(r->ir_fd);
    }

    if (r->own_bench) {
        // What was sent last, the release of a held key among it, reaches the daemon first.
        bool ran = bench_running(&r->bench);
        if (ran) bench_sync(&r->bench, 2000);
        bench_stop(&r->bench);
        char end[64] = "rckeyd stopped";
        int ws = r->bench.wait_status;
        if (!ran && WIFEXITED(ws)) {
            snprintf(end, sizeof(end), "rckeyd had ended with status %d", WEXITSTATUS(ws));
        } else if (!ran && WIFSIGNALED(ws)) {
            snprintf(end, sizeof(end), "rckeyd had ended by signal %d", WTERMSIG(ws));
        }
        if (keep_bench) {
            if (r->bench.ir_fd >= 0) close(r->bench.ir_fd);
            printf("%s: sent %ld records; %s; the bench stays in %s\n", program, r->records_sent,
                   end, r->view.bench_dir.c_str());
        } else {
            bench_remove(&r->bench);
            printf("%s: sent %ld records; %s\n", program, r->records_sent, end);
        }
    } else {
        printf("%s: sent %ld records; rckeyd still runs on %s\n", program, r->records_sent,
               r->view.bench_dir.c_str());
    }
    return status;
}
