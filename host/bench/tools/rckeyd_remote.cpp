// A live virtual remote: keys of the PC keyboard stand for the buttons of a remote in a key map,
// and are fed to the daemon on a bench as the IR driver would decode them, while the screen
// shows what the daemon injects and where its pointer is.
//
// A terminal reports no key release, only the first byte of a key and then, while it is held,
// its auto-repeat. So a first byte sends DOWN; repeats of the same key mean it is held, and HOLD
// records follow at the driver's cadence; UP goes once the repeats stop for a release window.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench.h"
#include "bench_records.h"
#include "dispatch/dispatch.h"
#include "event_notes.h"
#include "keymap/key_names.h"
#include "keymap/keymap.h"

// A remote repeats a held key about every 110 ms; so does this one, whatever the terminal's rate.
constexpr int REMOTE_HOLD_INTERVAL_MS = 110;
// No repeat yet within this time after the first byte: the key was let go. Longer than the
// usual auto-repeat delays (250 to 660 ms), so a held key is not released before it repeats.
constexpr int REMOTE_FIRST_RELEASE_MS = 700;
// Once repeats came, a gap this long means the key was let go (repeats come every 30 to 50 ms).
constexpr int REMOTE_REPEAT_RELEASE_MS = 150;
// An escape sequence not complete by then was a lone Escape.
constexpr int REMOTE_ESCAPE_MS = 50;
// How often the bench's records are looked at when nothing else wakes the loop.
constexpr int REMOTE_REFRESH_MS = 30;
// A service call that has not answered by then is given up.
constexpr int REMOTE_SERVICE_TIMEOUT_MS = 3000;

// The pointer's text screen, and the part of the pointer's plane it shows: a cell is 15 units
// wide (one step of a first arrow press) and 30 high, as terminal cells are about twice as high.
constexpr int REMOTE_SCREEN_COLS = 40;
constexpr int REMOTE_SCREEN_ROWS = 12;
constexpr int REMOTE_CELL_WIDTH = 15;
constexpr int REMOTE_CELL_HEIGHT = 30;
constexpr int REMOTE_PLANE_WIDTH = REMOTE_SCREEN_COLS * REMOTE_CELL_WIDTH;
constexpr int REMOTE_PLANE_HEIGHT = REMOTE_SCREEN_ROWS * REMOTE_CELL_HEIGHT;
constexpr int REMOTE_LOG_ROWS = 13;
constexpr size_t REMOTE_HELP_WIDTH = 39;  // two columns of help side by side in 80

constexpr const char* REMOTE_SERVICE_NAME = "service.infrared";
// The daemon's per-key line, which tells the key, its status and the browser state it met.
constexpr const char* REMOTE_KEY_LINE = "IR got value linux_key:";
constexpr const char* REMOTE_STATE_FIELD = "infraredState:";

struct RemoteButton {
    const char* names[2];  // the Linux key names it may have in a key map, the first preferred
    const char* name;      // the name found, null while absent
    uint64_t code;         // the IR code the daemon translates to that name
};

enum RemoteButtonIndex {
    B_UP,
    B_DOWN,
    B_LEFT,
    B_RIGHT,
    B_OK,
    B_0,
    B_9 = B_0 + 9,
    B_POWER,
    B_BACK,
    B_HOME,
    B_MENU,
    B_VOLUMEUP,
    B_VOLUMEDOWN,
    B_CHANNELUP,
    B_CHANNELDOWN,
    B_MUTE,
    B_MOUSE,
    B_COUNT,
};

// Not buttons of the remote: what the remaining PC keys do.
enum RemoteAction { A_BROWSER = B_COUNT, A_QUIT, A_NONE };

// clang-format off
static RemoteButton g_buttons[B_COUNT] = {
    {{"KEY_UP"}, nullptr, 0},
    {{"KEY_DOWN"}, nullptr, 0},
    {{"KEY_LEFT"}, nullptr, 0},
    {{"KEY_RIGHT"}, nullptr, 0},
    {{"KEY_ENTER", "KEY_OK"}, nullptr, 0},
    {{"KEY_0"}, nullptr, 0}, {{"KEY_1"}, nullptr, 0},
    {{"KEY_2"}, nullptr, 0}, {{"KEY_3"}, nullptr, 0},
    {{"KEY_4"}, nullptr, 0}, {{"KEY_5"}, nullptr, 0},
    {{"KEY_6"}, nullptr, 0}, {{"KEY_7"}, nullptr, 0},
    {{"KEY_8"}, nullptr, 0}, {{"KEY_9"}, nullptr, 0},
    {{"KEY_POWER"}, nullptr, 0},
    {{"KEY_BACK"}, nullptr, 0},
    {{"KEY_HOMEPAGE", "KEY_HOME"}, nullptr, 0},
    {{"KEY_MENU"}, nullptr, 0},
    {{"KEY_VOLUMEUP"}, nullptr, 0},
    {{"KEY_VOLUMEDOWN"}, nullptr, 0},
    {{"KEY_CHANNELUP"}, nullptr, 0},
    {{"KEY_CHANNELDOWN"}, nullptr, 0},
    {{"KEY_MUTE"}, nullptr, 0},
    {{"KEY_FN_S"}, nullptr, 0},
};

// What each PC key sends: the bytes a terminal gives for it, and the button or action.
struct RemoteKeyBytes {
    const char* bytes;
    int target;
};
static const RemoteKeyBytes REMOTE_KEYS[] = {
    {"\x1b[A", B_UP}, {"\x1bOA", B_UP}, {"\x1b[B", B_DOWN}, {"\x1bOB", B_DOWN},
    {"\x1b[D", B_LEFT}, {"\x1bOD", B_LEFT}, {"\x1b[C", B_RIGHT}, {"\x1bOC", B_RIGHT},
    {"\r", B_OK}, {"\n", B_OK},
    {"0", B_0}, {"1", B_0 + 1}, {"2", B_0 + 2}, {"3", B_0 + 3}, {"4", B_0 + 4},
    {"5", B_0 + 5}, {"6", B_0 + 6}, {"7", B_0 + 7}, {"8", B_0 + 8}, {"9", B_9},
    {"p", B_POWER}, {"\x7f", B_BACK}, {"\x08", B_BACK}, {"h", B_HOME}, {"m", B_MENU},
    {"+", B_VOLUMEUP}, {"=", B_VOLUMEUP}, {"-", B_VOLUMEDOWN},
    {"]", B_CHANNELUP}, {"\x1b[5~", B_CHANNELUP}, {"[", B_CHANNELDOWN}, {"\x1b[6~", B_CHANNELDOWN},
    {"x", B_MUTE}, {"f", B_MOUSE}, {"b", A_BROWSER}, {"q", A_QUIT}, {"\x03", A_QUIT},
};

// The help, as the screen and -h give it: PC keys, then the buttons they stand for.
struct RemoteHelpRow {
    const char* keys;
    const char* what;
    int first, last;  // the buttons of the row; -1 for an action
};
static const RemoteHelpRow REMOTE_HELP[] = {
    {"arrows", "arrows", B_UP, B_RIGHT},
    {"Enter", "OK", B_OK, B_OK},
    {"0-9", "digits", B_0, B_9},
    {"p", "power", B_POWER, B_POWER},
    {"BkSp", "back", B_BACK, B_BACK},
    {"h", "home", B_HOME, B_HOME},
    {"m", "menu", B_MENU, B_MENU},
    {"+ -", "volume", B_VOLUMEUP, B_VOLUMEDOWN},
    {"] [", "channel", B_CHANNELUP, B_CHANNELDOWN},
    {"x", "mute", B_MUTE, B_MUTE},
    {"f", "mouse", B_MOUSE, B_MOUSE},
    {"b q", "browser mode, quit", -1, -1},
};
// clang-format on

// Where the remote sends and what it watches.
static std::string g_bench_dir;
// The bench's IR node, opened for writing without blocking.
static int g_ir_fd = -1;
// The bench this program started, when it did.
static Bench g_bench;
static bool g_own_bench = false;

// The terminal as it was, and whether it is ours now.
static struct termios g_saved_termios;
static bool g_terminal_raw = false;

static volatile sig_atomic_t g_quit_signal = 0;
static volatile sig_atomic_t g_resized = 0;

// The key being held: a button index or -1, since when, and whether it repeated yet.
static int g_held = -1;
static std::chrono::steady_clock::time_point g_held_last;
static std::chrono::steady_clock::time_point g_next_hold;
static bool g_held_repeats = false;

// What the screen shows.
static int g_pointer_x = REMOTE_PLANE_WIDTH / 2;
static int g_pointer_y = REMOTE_PLANE_HEIGHT / 2;
static bool g_pointer_button = false;
static bool g_mouse_mode = false;
static int g_browser_state = 0;
static bool g_browser_known = false;
// How long the daemon's output was when the service last answered: key lines before that
// are older news about browser mode than the answer.
static off_t g_state_answered_at = 0;
static std::deque<std::string> g_injected;
static std::string g_last_sent = "nothing yet";
static std::string g_message;
static long g_records_sent = 0;
static bool g_daemon_gone = false;

// A bench file read as it grows.
struct RemoteFollow {
    std::string name;
    off_t offset = 0;
    std::string partial;  // the unfinished tail, kept until more comes
};
static RemoteFollow g_vinput_follow = {BENCH_VINPUT_LOG, 0, ""};
static RemoteFollow g_stdout_follow = {"stdout", 0, ""};

using RemoteClock = std::chrono::steady_clock;

static void remote_usage(FILE* out, const char* program) {
    fprintf(out,
            "usage: %s -k KEYMAP [-d DIR] [-- RCKEYD-OPTIONS]\n"
            "       %s -b DIR [-k KEYMAP]\n"
            "Keys of this terminal stand for the buttons of the remote in KEYMAP, pressed\n"
            "on a bench where rckeyd runs; the screen shows what rckeyd injects.\n"
            "  -k KEYMAP  the remote's key map; without -b, rckeyd starts on a fresh bench\n"
            "             with it as /etc/key.xml, and stops when this program ends\n"
            "  -d DIR     that bench's directory, kept afterwards (default: a temporary one)\n"
            "  -b DIR     a bench where rckeyd runs already (rckeyd-bench -l -d DIR), left\n"
            "             running; KEYMAP defaults to DIR/key.xml\n"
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
            "  b          toggles browser mode through the service command\n"
            "  q          quits (so does Ctrl-C); a bench it started is stopped\n"
            "A key's first byte sends DOWN. While the terminal repeats it, HOLD follows\n"
            "every %d ms; UP goes when no repeat came for %d ms after the first byte, or\n"
            "for %d ms once repeats began. Another key releases the held one first.\n"
            "The pointer screen shows %dx%d units of the pointer's motion, %dx%d to a cell,\n"
            "starting in the middle; the pointer stops at its edges.\n",
            program, program, REMOTE_HOLD_INTERVAL_MS, REMOTE_FIRST_RELEASE_MS,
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

static int remote_ms_since(RemoteClock::time_point then, RemoteClock::time_point now) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count());
}

// Loads the key map with the daemon's own loader, its progress lines kept off the terminal
// unless the map gives no key, and finds each button's code.
static bool remote_load_key_map(const char* path, const char* program) {
    FILE* probe = fopen(path, "r");
    if (!probe) {
        fprintf(stderr, "%s: cannot read %s: %s\n", program, path, strerror(errno));
        return false;
    }
    fclose(probe);
    fflush(stdout);
    FILE* capture = tmpfile();
    int saved = dup(STDOUT_FILENO);
    if (capture && saved >= 0) dup2(fileno(capture), STDOUT_FILENO);
    key_map_load_path(path, g_key_map_tables, KEY_MAP_TABLE_COUNT);
    fflush(stdout);
    if (saved >= 0) {
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
    bool empty = g_key_map_tables[0].count == 0 && g_key_map_tables[1].count == 0;
    if (empty) {
        if (capture) {
            rewind(capture);
            char buf[4096];
            for (size_t n; (n = fread(buf, 1, sizeof(buf), capture)) > 0;) {
                fwrite(buf, 1, n, stderr);
            }
        }
        fprintf(stderr, "%s: %s gives no key\n", program, path);
    }
    if (capture) fclose(capture);
    if (empty) return false;

    for (RemoteButton& button : g_buttons) {
        for (const char* name : button.names) {
            int32_t wanted;
            if (!name || button.name || !key_name_lookup(name, &wanted)) continue;
            // The first entry of that key, in the first remote and then the second, whose
            // code the daemon translates to it: a second-remote entry can take a code over.
            for (const KeyMapTable& table : g_key_map_tables) {
                for (unsigned i = 0; i < table.count && i < KEY_MAP_MAX_ENTRIES && !button.name;
                     i++) {
                    int32_t translated;
                    if (table.entries[i].linux_keycode == wanted &&
                        dispatch_lookup(table.entries[i].ir_keycode, &translated) &&
                        translated == wanted) {
                        button.name = name;
                        button.code = table.entries[i].ir_keycode;
                    }
                }
            }
        }
    }
    return true;
}

// Sends one record of a button; false (and the reason on the message line) when it could not.
static bool remote_send(int button, const char* status) {
    const RemoteButton& b = g_buttons[button];
    char item[64];
    snprintf(item, sizeof(item), "%s 0x%llx\n", status, static_cast<unsigned long long>(b.code));
    char shown[96];
    snprintf(shown, sizeof(shown), "%s %s 0x%llx", status, b.name,
             static_cast<unsigned long long>(b.code));
    for (char* c = shown; *c && *c != ' '; c++) *c = static_cast<char>(toupper(*c));
    if (g_daemon_gone) {
        g_message = "not sent, rckeyd has ended: " + std::string(shown);
        return false;
    }
    if (!bench_feed_fd(g_ir_fd, item)) {
        g_message = "cannot send " + std::string(shown) + ": " + strerror(errno);
        return false;
    }
    g_records_sent++;
    g_last_sent = shown;
    return true;
}

static void remote_release_held() {
    if (g_held < 0) return;
    remote_send(g_held, "up");
    g_held = -1;
}

// A byte sequence of a button came: a new press, or the terminal repeating a held one.
static void remote_button(int button, RemoteClock::time_point now) {
    if (!g_buttons[button].name) {
        remote_release_held();
        std::string names = g_buttons[button].names[0];
        if (g_buttons[button].names[1]) names += " or " + std::string(g_buttons[button].names[1]);
        g_message = "the key map has no " + names;
        return;
    }
    if (button == g_held) {
        if (!g_held_repeats) {
            g_held_repeats = true;
            remote_send(button, "hold");
            g_next_hold = now + std::chrono::milliseconds(REMOTE_HOLD_INTERVAL_MS);
        }
        g_held_last = now;
        return;
    }
    remote_release_held();
    g_message.clear();
    if (remote_send(button, "down")) {
        g_held = button;
        g_held_last = now;
        g_held_repeats = false;
    }
}

// Sends what time calls for: the release of a key no longer repeating, or its next HOLD.
static void remote_tick(RemoteClock::time_point now) {
    if (g_held < 0) return;
    int window = g_held_repeats ? REMOTE_REPEAT_RELEASE_MS : REMOTE_FIRST_RELEASE_MS;
    if (remote_ms_since(g_held_last, now) >= window) {
        remote_release_held();
    } else if (g_held_repeats && now >= g_next_hold) {
        remote_send(g_held, "hold");
        // A late loop does not catch up with a burst: the cadence goes on from now.
        g_next_hold += std::chrono::milliseconds(REMOTE_HOLD_INTERVAL_MS);
        if (g_next_hold <= now)
            g_next_hold = now + std::chrono::milliseconds(REMOTE_HOLD_INTERVAL_MS);
    }
}

// What the file gained since the last look.
static std::string remote_follow(RemoteFollow* follow) {
    std::string text;
    int fd = open((g_bench_dir + "/" + follow->name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[8192];
    for (ssize_t n; (n = pread(fd, buf, sizeof(buf), follow->offset)) > 0;) {
        text.append(buf, static_cast<size_t>(n));
        follow->offset += n;
    }
    close(fd);
    return text;
}

static int remote_clamp(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

// Takes in the events injected since the last look.
static bool remote_take_injected() {
    RemoteFollow* f = &g_vinput_follow;
    f->partial += remote_follow(f);
    bool changed = false;
    for (size_t nl; (nl = f->partial.find('\n')) != std::string::npos;) {
        std::string line = f->partial.substr(0, nl);
        f->partial.erase(0, nl + 1);
        changed = true;
        // A request the driver failed moved nothing.
        BenchVinputEvent event;
        bool parsed = bench_vinput_parse(line.c_str(), &event);
        bool failed = parsed && event.failed != 0;
        if (parsed && bench_vinput_injected(event) && event.request == VINPUT_IOC_POINTER) {
            // Each move is clamped as it comes, as a screen's edge stops a pointer.
            g_pointer_x = remote_clamp(g_pointer_x + event.words[1], 0, REMOTE_PLANE_WIDTH - 1);
            g_pointer_y = remote_clamp(g_pointer_y + event.words[2], 0, REMOTE_PLANE_HEIGHT - 1);
            g_pointer_button = event.words[0] != 0;
        }
        std::string note = event_note(line);
        if (note.empty()) note = line;
        if (failed) note += " (failed)";
        g_injected.push_back(note);
        if (g_injected.size() > REMOTE_LOG_ROWS) g_injected.pop_front();
    }
    return changed;
}

// Follows the daemon's per-key lines: every release of the mouse-mode key flipped mouse mode,
// and each line tells the browser state the key found.
static bool remote_take_output() {
    RemoteFollow* f = &g_stdout_follow;
    f->partial += remote_follow(f);
    bool changed = false;
    for (size_t at; (at = f->partial.find(REMOTE_KEY_LINE)) != std::string::npos;) {
        size_t end = f->partial.find("...", at);
        if (end == std::string::npos) {
            f->partial.erase(0, at);
            return changed;
        }
        int key, status, state;
        std::string line = f->partial.substr(at, end - at);
        std::string format =
            std::string(REMOTE_KEY_LINE) + "%d; status:%d; " + REMOTE_STATE_FIELD + "%d;";
        if (sscanf(line.c_str(), format.c_str(), &key, &status, &state) == 3) {
            if (key == KEY_CODE_FN_S && status == 2) g_mouse_mode = !g_mouse_mode;
            off_t printed_at = f->offset - static_cast<off_t>(f->partial.size() - at);
            if (printed_at >= g_state_answered_at) {
                g_browser_state = state;
                g_browser_known = true;
            }
            changed = true;
        }
        f->partial.erase(0, end);
    }
    // Keep only what could begin a line not yet complete.
    size_t keep = strlen(REMOTE_KEY_LINE);
    if (f->partial.size() > keep) f->partial.erase(0, f->partial.size() - keep);
    return changed;
}

// Runs the bench's service command; its output in *out. False when it did not succeed.
static bool remote_service(const std::vector<std::string>& args, std::string* out) {
    std::string path = std::string(bench_command_dir()) + "/service";
    std::vector<std::string> words = {"service"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string binder = g_bench_dir + "/binder";
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        *out = strerror(errno);
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        *out = strerror(errno);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return false;
    }
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        if (in < 0) _exit(127);
        dup2(in, STDIN_FILENO);
        dup2(pipe_fds[1], STDOUT_FILENO);
        dup2(pipe_fds[1], STDERR_FILENO);
        setenv("HOST_BINDER_DIR", binder.c_str(), 1);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    out->clear();
    auto deadline = RemoteClock::now() + std::chrono::milliseconds(REMOTE_SERVICE_TIMEOUT_MS);
    bool timed_out = false;
    for (;;) {
        int left = remote_ms_since(RemoteClock::now(), deadline);
        if (left <= 0) {
            timed_out = true;
            break;
        }
        struct pollfd p = {pipe_fds[0], POLLIN, 0};
        int r = poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        char buf[512];
        ssize_t n = read(pipe_fds[0], buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out->append(buf, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
    if (timed_out) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out) {
        *out = "no answer";
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One transaction with the daemon's service; when it fails, *out is why.
static bool remote_service_call(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> words = {"call", REMOTE_SERVICE_NAME};
    words.insert(words.end(), args.begin(), args.end());
    if (remote_service(words, out) && out->find("Status: 0 (OK)") != std::string::npos) {
        return true;
    }
    // Its last line says why.
    while (!out->empty() && out->back() == '\n') out->pop_back();
    size_t nl = out->rfind('\n');
    if (nl != std::string::npos) out->erase(0, nl + 1);
    if (out->empty()) *out = "failed";
    return false;
}

// infraredState as the service gives it.
static bool remote_browser_get(int* state, std::string* why) {
    std::string out;
    if (!remote_service_call({"2"}, &out)) {
        *why = out;
        return false;
    }
    unsigned word;
    size_t at = out.find("Result: Parcel(");
    if (at == std::string::npos || sscanf(out.c_str() + at, "Result: Parcel(%8x", &word) != 1) {
        *why = "unexpected reply";
        return false;
    }
    *state = static_cast<int>(word);
    return true;
}

// Waits a while for the daemon to register its service, so that b works from the first screen.
static bool remote_service_wait() {
    std::string wanted = std::string("Service ") + REMOTE_SERVICE_NAME + ": found";
    auto deadline = RemoteClock::now() + std::chrono::milliseconds(REMOTE_SERVICE_TIMEOUT_MS);
    std::string out;
    while (RemoteClock::now() < deadline && !g_quit_signal) {
        if (remote_service({"check", REMOTE_SERVICE_NAME}, &out) &&
            out.find(wanted) != std::string::npos) {
            return true;
        }
        poll(nullptr, 0, 20);
    }
    return false;
}

static void remote_browser_answered(int state) {
    struct stat out;
    if (stat((g_bench_dir + "/stdout").c_str(), &out) == 0) g_state_answered_at = out.st_size;
    g_browser_state = state;
    g_browser_known = true;
}

static void remote_browser_toggle() {
    int state;
    std::string why;
    if (!remote_browser_get(&state, &why)) {
        g_message = "browser mode: service: " + why;
        return;
    }
    std::string wanted = state != 0 ? "0" : "1";
    std::string out;
    if (!remote_service_call({"1", "i32", wanted}, &out)) {
        g_message = "browser mode: service: " + out;
        return;
    }
    if (!remote_browser_get(&state, &why)) {
        g_message = "browser mode: set " + wanted + ", then the service: " + why;
        return;
    }
    remote_browser_answered(state);
    g_message = "browser mode: set " + wanted + ", the service now gives " + std::to_string(state);
}

static std::string remote_fit(std::string text, size_t width) {
    if (text.size() > width) text.resize(width);
    return text + std::string(width - text.size(), ' ');
}

// The help row as the key map has it: the button's key name, or which of its buttons are absent
// (named without "KEY_", to fit).
static std::string remote_help_text(const RemoteHelpRow& row) {
    std::string text = remote_fit(row.keys, 7) + row.what;
    if (row.first < 0) return text;
    std::string absent;
    int present = 0;
    for (int b = row.first; b <= row.last; b++) {
        if (g_buttons[b].name) {
            present++;
        } else {
            absent += std::string(" ") + (g_buttons[b].names[0] + strlen("KEY_"));
        }
    }
    text = remote_fit(text, 16);
    if (present == 0) return text + "absent";
    if (text.size() + strlen("absent:") + absent.size() > REMOTE_HELP_WIDTH) {
        return text + "absent: " + std::to_string(row.last - row.first + 1 - present) + " of " +
               std::to_string(row.last - row.first + 1);
    }
    if (!absent.empty()) return text + "absent:" + absent;
    return row.first == row.last ? text + g_buttons[row.first].name : text;
}

// The whole screen, drawn over the last one.
static std::string remote_render() {
    struct winsize ws = {};
    size_t cols = 80, lines = 24;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        cols = ws.ws_col;
        lines = ws.ws_row;
    }
    std::vector<std::string> rows;
    rows.push_back("rckeyd-remote on " + g_bench_dir +
                   (g_daemon_gone ? "   rckeyd has ENDED" : ""));
    char line[160];
    snprintf(line, sizeof(line), "mouse mode: %s   browser mode: %s   pointer: %d,%d%s",
             g_mouse_mode ? "on" : "off",
             !g_browser_known       ? "?"
             : g_browser_state != 0 ? "on"
                                    : "off",
             g_pointer_x, g_pointer_y, g_pointer_button ? " button down" : "");
    rows.push_back(line);

    std::string border = "+" + std::string(REMOTE_SCREEN_COLS, '-') + "+";
    int cell_x = g_pointer_x / REMOTE_CELL_WIDTH;
    int cell_y = g_pointer_y / REMOTE_CELL_HEIGHT;
    std::vector<std::string> left = {border};
    for (int y = 0; y < REMOTE_SCREEN_ROWS; y++) {
        std::string cells(REMOTE_SCREEN_COLS, ' ');
        if (y == cell_y) cells[cell_x] = g_pointer_button ? '@' : '+';
        left.push_back("|" + cells + "|");
    }
    left.push_back(border);
    std::vector<std::string> right = {"injected by rckeyd:"};
    for (const std::string& entry : g_injected) right.push_back(" " + entry);
    for (size_t i = 0; i < left.size(); i++) {
        rows.push_back(left[i] + "  " + (i < right.size() ? right[i] : ""));
    }
    rows.push_back("sent: " + g_last_sent + (g_held >= 0 ? " (held)" : ""));
    size_t help_rows = (std::size(REMOTE_HELP) + 1) / 2;
    for (size_t i = 0; i < help_rows; i++) {
        std::string row = remote_fit(remote_help_text(REMOTE_HELP[i]), REMOTE_HELP_WIDTH) + " ";
        if (i + help_rows < std::size(REMOTE_HELP)) {
            row += remote_help_text(REMOTE_HELP[i + help_rows]);
        }
        rows.push_back(row);
    }
    rows.push_back(g_message);

    // A smaller terminal shows what fits, unscrolled.
    if (rows.size() > lines) rows.resize(lines);
    std::string screen = "\x1b[H";
    for (size_t i = 0; i < rows.size(); i++) {
        std::string row = rows[i];
        if (row.size() > cols) row.resize(cols);
        // Texts from files and commands reach the terminal only as text.
        for (char& c : row) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        }
        screen += row + "\x1b[K" + (i + 1 < rows.size() ? "\r\n" : "");
    }
    screen += "\x1b[J";
    return screen;
}

// Writes the screen when it differs from what the terminal shows.
static void remote_draw(bool force) {
    static std::string shown;
    std::string screen = remote_render();
    if (!force && screen == shown) return;
    shown = screen;
    remote_write_all(STDOUT_FILENO, screen);
}

// The PC key at the front of the input: its target, and how many bytes it took; 0 bytes when
// an escape sequence may still be coming.
static int remote_match_key(const std::string& input, bool complete, size_t* used) {
    for (const RemoteKeyBytes& k : REMOTE_KEYS) {
        size_t n = strlen(k.bytes);
        if (input.compare(0, n, k.bytes) == 0) {
            *used = n;
            return k.target;
        }
        // Letters in either case.
        if (n == 1 && isalpha(static_cast<unsigned char>(k.bytes[0])) &&
            tolower(static_cast<unsigned char>(input[0])) == k.bytes[0]) {
            *used = 1;
            return k.target;
        }
    }
    if (input[0] != '\x1b') {
        *used = 1;
        return A_NONE;
    }
    // An escape sequence of no key here: skipped whole once it is complete.
    size_t end = 1;
    if (input.size() > 1 && (input[1] == '[' || input[1] == 'O')) {
        end = 2;
        while (end < input.size() && (input[end] < 0x40 || input[end] > 0x7e)) end++;
        if (end == input.size()) {
            if (!complete) {
                *used = 0;
                return A_NONE;
            }
            end--;
        }
        end++;
    } else if (input.size() == 1 && !complete) {
        *used = 0;
        return A_NONE;
    }
    *used = end;
    return A_NONE;
}

// Handles the keys in the input; false once q came.
static bool remote_take_input(std::string* input, bool complete, RemoteClock::time_point now) {
    while (!input->empty()) {
        size_t used;
        int target = remote_match_key(*input, complete, &used);
        if (used == 0) return true;
        input->erase(0, used);
        if (target == A_QUIT) return false;
        if (target == A_BROWSER) {
            remote_release_held();
            remote_browser_toggle();
        } else if (target < B_COUNT) {
            remote_button(target, now);
        } else {
            // Still a key of its own: the held one was let go for it.
            remote_release_held();
            g_message = "that key stands for no button (the keys are below)";
        }
    }
    return true;
}

static bool remote_open_ir(const char* program) {
    std::string node = g_bench_dir + "/" BENCH_IR_NODE;
    g_ir_fd = open(node.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (g_ir_fd >= 0) return true;
    if (errno == ENXIO) {
        fprintf(stderr, "%s: no daemon has %s open\n", program, node.c_str());
    } else {
        fprintf(stderr, "%s: %s: %s\n", program, node.c_str(), strerror(errno));
    }
    return false;
}

static void remote_loop() {
    std::string input;
    RemoteClock::time_point input_since;
    bool running = true;
    while (running && !g_quit_signal) {
        RemoteClock::time_point now = RemoteClock::now();
        int timeout = REMOTE_REFRESH_MS;
        if (!input.empty()) {
            timeout = std::min(timeout,
                               std::max(0, REMOTE_ESCAPE_MS - remote_ms_since(input_since, now)));
        }
        if (g_held >= 0) {
            int window = g_held_repeats ? REMOTE_REPEAT_RELEASE_MS : REMOTE_FIRST_RELEASE_MS;
            timeout = std::min(timeout, std::max(0, window - remote_ms_since(g_held_last, now)));
            if (g_held_repeats) {
                timeout = std::min(timeout, std::max(0, remote_ms_since(now, g_next_hold)));
            }
        }
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        int r = poll(&p, 1, timeout);
        now = RemoteClock::now();
        if (r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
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
            bool complete = remote_ms_since(input_since, now) >= REMOTE_ESCAPE_MS;
            size_t before = input.size();
            running = remote_take_input(&input, complete, now);
            if (input.size() != before) input_since = now;
        }
        remote_tick(now);
        if (g_own_bench && !g_daemon_gone && !bench_running(&g_bench)) {
            g_daemon_gone = true;
            g_held = -1;
        }
        remote_take_injected();
        remote_take_output();
        bool resized = g_resized;
        if (resized) {
            g_resized = 0;
            remote_write_all(STDOUT_FILENO, "\x1b[2J");
        }
        remote_draw(resized);
    }
    remote_release_held();
}

int main(int argc, char* argv[]) {
    const char* program = argv[0];
    std::string key_map, attach_dir;
    BenchSetup setup;
    int opt;
    while ((opt = getopt(argc, argv, "k:d:b:h")) != -1) {
        switch (opt) {
            case 'k':
                key_map = optarg;
                break;
            case 'd':
                setup.dir = optarg;
                break;
            case 'b':
                attach_dir = optarg;
                break;
            case 'h':
                remote_usage(stdout, program);
                return 0;
            default:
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
    if (!remote_load_key_map(key_map.c_str(), program)) return 1;
    if (attach) {
        g_bench_dir = attach_dir;
        if (!remote_open_ir(program)) return 1;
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
        if (!bench_create(&g_bench, setup) || !bench_start(&g_bench, daemon_args) ||
            !bench_sync(&g_bench)) {
            fprintf(stderr, "%s: rckeyd did not start on the bench %s; its output:\n%s%s", program,
                    g_bench.dir.c_str(), bench_read(&g_bench, "stdout").c_str(),
                    bench_read(&g_bench, "stderr").c_str());
            if (keep_bench) {
                bench_stop(&g_bench);
            } else {
                bench_remove(&g_bench);
            }
            return 1;
        }
        g_own_bench = true;
        g_bench_dir = g_bench.dir;
        if (!remote_service_wait()) g_message = "rckeyd has not registered its service yet";
    }
    // Set only now: an ignored signal stays ignored in the daemon it starts.
    signal(SIGPIPE, SIG_IGN);
    int status = 0;
    if (g_ir_fd < 0 && !remote_open_ir(program)) {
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
            int state = 0;
            std::string why;
            if (g_own_bench || remote_browser_get(&state, &why)) remote_browser_answered(state);
            remote_take_injected();
            remote_take_output();
            remote_draw(true);
            remote_loop();
            remote_terminal_restore();
        }
        if (saved_err >= 0) {
            dup2(saved_err, STDERR_FILENO);
            close(saved_err);
        }
        if (null_fd >= 0) close(null_fd);
        close(g_ir_fd);
    }

    if (g_own_bench) {
        // What was sent last, the release of a held key among it, reaches the daemon first.
        bool ran = bench_running(&g_bench);
        if (ran) bench_sync(&g_bench, 2000);
        bench_stop(&g_bench);
        char end[64] = "rckeyd stopped";
        int ws = g_bench.wait_status;
        if (!ran && WIFEXITED(ws)) {
            snprintf(end, sizeof(end), "rckeyd had ended with status %d", WEXITSTATUS(ws));
        } else if (!ran && WIFSIGNALED(ws)) {
            snprintf(end, sizeof(end), "rckeyd had ended by signal %d", WTERMSIG(ws));
        }
        if (keep_bench) {
            if (g_bench.ir_fd >= 0) close(g_bench.ir_fd);
            printf("%s: sent %ld records; %s; the bench stays in %s\n", program, g_records_sent,
                   end, g_bench_dir.c_str());
        } else {
            bench_remove(&g_bench);
            printf("%s: sent %ld records; %s\n", program, g_records_sent, end);
        }
    } else {
        printf("%s: sent %ld records; rckeyd still runs on %s\n", program, g_records_sent,
               g_bench_dir.c_str());
    }
    return status;
}
