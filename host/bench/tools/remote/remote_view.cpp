// SPDX-License-Identifier: Apache-2.0
#include "remote_view.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_records.h"
#include "event_notes.h"
#include "messages.h"
#include "rckeyd_devices.h"
#include "service/infrared_client.h"
#include "service/infrared_dump.h"

// Matches the right-hand column to the left: the pointer screen is 14 rows with its two borders,
// and the log is a heading plus 13 entries. The render loop runs over the left rows only, so a
// larger count would keep entries that never show.
constexpr size_t REMOTE_LOG_ROWS = 13;
constexpr size_t REMOTE_HELP_WIDTH = 39;  // two columns of help side by side in 80

static int remote_clamp(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

void remote_view_open(RemoteView* view, const std::string& dir) {
    view->bench_dir = dir;
    view->vinput_log.path = dir + "/" BENCH_VINPUT_LOG;
    view->out.path = dir + "/" BENCH_STDOUT;
    view->am_log.path = dir + "/" BENCH_AM_LOG;
}

// Adds a note at the end and drops the oldest once there are more than REMOTE_LOG_ROWS, so the log
// scrolls upwards.
static void remote_view_note(RemoteView* view, const std::string& note) {
    view->injected.push_back(note);
    if (view->injected.size() > REMOTE_LOG_ROWS) view->injected.pop_front();
}

// The power key's broadcast goes before its press is injected, and shows in that order.
static bool remote_view_take_broadcasts(RemoteView* view) {
    bool changed = false;
    for (const std::string& line : bench_follow_lines(&view->am_log)) {
        std::string note = event_broadcast_note(line);
        // A line that yields no note is shown as it stands, so nothing in the log is lost from
        // view.
        remote_view_note(view, note.empty() ? line : note);
        changed = true;
    }
    return changed;
}

static bool remote_view_take_injected(RemoteView* view) {
    bool changed = false;
    for (const std::string& line : bench_follow_lines(&view->vinput_log)) {
        changed = true;
        // A request the driver failed moved nothing.
        BenchVinputEvent event;
        bool parsed = bench_vinput_parse(line.c_str(), &event);
        bool failed = parsed && event.failed != 0;
        // Only a pointer request that was really injected moves the drawn pointer; other lines
        // just add a note below.
        if (parsed && bench_vinput_injected(event) && event.request == VINPUT_IOC_POINTER) {
            // Each move is clamped as it comes, as a screen's edge stops a pointer.
            view->pointer_x =
                remote_clamp(view->pointer_x + event.words[1], 0, REMOTE_PLANE_WIDTH - 1);
            view->pointer_y =
                remote_clamp(view->pointer_y + event.words[2], 0, REMOTE_PLANE_HEIGHT - 1);
            view->pointer_button = event.words[0] != 0;
        }
        std::string note = event_note(line);
        if (note.empty()) note = line;
        if (failed) note += " (failed)";
        remote_view_note(view, note);
    }
    return changed;
}

// Follows the daemon's per-key lines: every release of the mouse-mode key flipped mouse mode,
// and each line tells the browser state the key found.
static bool remote_view_take_output(RemoteView* view) {
    // The message format serves both ways: its text before the first conversion finds a line, and
    // the whole of it parses the numbers out with sscanf.
    const std::string format = MSG_KEY_READ;
    const std::string start = format.substr(0, format.find('%'));
    BenchFollow* f = &view->out;
    // New output joins what the last look left over, so a line split between two looks is still
    // found whole.
    f->partial += bench_follow(f);
    bool changed = false;
    for (size_t at; (at = f->partial.find(start)) != std::string::npos;) {
        // The dots end a key line. Without them the line is still being written, so everything
        // before it goes and the rest waits for the next look.
        size_t end = f->partial.find("...", at);
        if (end == std::string::npos) {
            f->partial.erase(0, at);
            return changed;
        }
        int key, status, state;
        std::string line = f->partial.substr(at, end + 3 - at);
        if (sscanf(line.c_str(), MSG_KEY_READ, &key, &status, &state) == 3) {
            // Mouse mode flips even for lines older than the last answer; only the browser state
            // below depends on the line's age.
            if (key == KEY_CODE_FN_S && status == KEY_STATUS_UP) {
                view->mouse_mode = !view->mouse_mode;
            }
            // The file position where this line starts: partial is the tail of what was read up to
            // offset. With offset 1000, 200 bytes in partial and at 50, the line began at 1000 -
            // 150 = 850; if the service answered at size 900, its state is ignored.
            off_t printed_at = f->offset - static_cast<off_t>(f->partial.size() - at);
            if (printed_at >= view->state_answered_at) {
                view->browser_state = state;
                view->browser_known = true;
            }
            changed = true;
        }
        // Drops the line just handled, or the next find would match it again and flip mouse mode
        // twice. The dots left behind are passed over by the next search.
        f->partial.erase(0, end);
    }
    // Keep only what could begin a line not yet complete.
    if (f->partial.size() > start.size()) f->partial.erase(0, f->partial.size() - start.size());
    return changed;
}

bool remote_view_follow(RemoteView* view) {
    // Each result has its own variable because || on the calls themselves would skip the later
    // logs once one had changed. Broadcasts come first so that they are noted ahead of the key
    // presses.
    bool broadcast = remote_view_take_broadcasts(view);
    bool injected = remote_view_take_injected(view);
    bool printed = remote_view_take_output(view);
    return broadcast || injected || printed;
}

void remote_view_answered(RemoteView* view, int state) {
    struct stat out;
    // If stat fails, the earlier mark stays and the answer is still taken.
    if (stat(view->out.path.c_str(), &out) == 0) view->state_answered_at = out.st_size;
    view->browser_state = state;
    view->browser_known = true;
}

std::string remote_status_line(const std::string& dump) {
    auto value = [&](const char* section, const char* field) {
        std::string text;
        return infrared_dump_value(dump, section, field, &text) ? text : std::string("?");
    };
    // A missing counter becomes -1, which keeps it apart from a real count of zero.
    auto count = [&](const char* field) {
        std::string text = value(DUMP_SECTION_COUNTERS, field);
        return text == "?" ? -1LL : atoll(text.c_str());
    };
    long long failed_reads = count(DUMP_FIELD_READ_FAILURES);
    long long failed_injections = count(DUMP_FIELD_INJECT_FAILURES);
    // One missing counter makes the whole sum "?", rather than showing half of the failures as the
    // total.
    std::string failures = failed_reads < 0 || failed_injections < 0
                               ? "?"
                               : std::to_string(failed_reads + failed_injections);
    return "rckeyd: read " + value(DUMP_SECTION_COUNTERS, DUMP_FIELD_KEYS_READ) + ", unmapped " +
           value(DUMP_SECTION_COUNTERS, DUMP_FIELD_KEYS_UNMAPPED) + ", injected " +
           value(DUMP_SECTION_COUNTERS, DUMP_FIELD_KEYS_INJECTED) + " keys + " +
           value(DUMP_SECTION_COUNTERS, DUMP_FIELD_POINTER_EVENTS) + " pointer, failures " +
           failures + ", step " + value(DUMP_SECTION_MODES, DUMP_FIELD_POINTER_STEP);
}

// Cuts or pads to exactly width bytes. The cut comes first, so the subtraction cannot wrap below
// zero.
static std::string remote_fit(std::string text, size_t width) {
    if (text.size() > width) text.resize(width);
    return text + std::string(width - text.size(), ' ');
}

// The help row as the key map has it: the button's key name, or which of its buttons are absent
// (named without "KEY_", to fit).
static std::string remote_help_text(const RemoteHelpRow& row, const RemoteButtons& buttons) {
    std::string text = remote_fit(row.keys, 7) + row.what;
    // A negative first marks a row that stands for no button of the key map.
    if (row.first < 0) return text;
    std::string absent;
    int present = 0;
    for (int b = row.first; b <= row.last; b++) {
        if (buttons.buttons[b].name) {
            present++;
        } else {
            // Skips four characters of the button's first candidate name, so each such name must
            // be at least that long.
            absent += std::string(" ") + (buttons.buttons[b].names[0] + strlen("KEY_"));
        }
    }
    text = remote_fit(text, 16);
    if (present == 0) return text + "absent";
    // The text is 16 wide here and "absent:" takes 7, which leaves 16 for the names. If three of
    // four buttons are absent and their names take 20, 43 exceeds 39 and the row reads "absent: 3
    // of 4".
    if (text.size() + strlen("absent:") + absent.size() > REMOTE_HELP_WIDTH) {
        return text + "absent: " + std::to_string(row.last - row.first + 1 - present) + " of " +
               std::to_string(row.last - row.first + 1);
    }
    if (!absent.empty()) return text + "absent:" + absent;
    return row.first == row.last ? text + buttons.buttons[row.first].name : text;
}

std::string remote_view_render(const RemoteView& view, const RemoteButtons& buttons, size_t cols,
                               size_t lines) {
    std::vector<std::string> rows;
    rows.push_back("rckeyd-remote on " + view.bench_dir +
                   (view.daemon_gone ? "   rckeyd has ENDED" : ""));
    char line[160];
    snprintf(line, sizeof(line), "mouse mode: %s   browser mode: %s   pointer: %d,%d%s",
             view.mouse_mode ? "on" : "off",
             !view.browser_known       ? "?"
             : view.browser_state != 0 ? "on"
                                       : "off",
             view.pointer_x, view.pointer_y, view.pointer_button ? " button down" : "");
    rows.push_back(line);

    std::string border = "+" + std::string(REMOTE_SCREEN_COLS, '-') + "+";
    // The clamped pointer keeps both indexes inside the screen: x from 0 to 599 gives columns 0 to
    // 39, y from 0 to 359 gives rows 0 to 11. The starting point 300,180 is column 20, row 6.
    int cell_x = view.pointer_x / REMOTE_CELL_WIDTH;
    int cell_y = view.pointer_y / REMOTE_CELL_HEIGHT;
    std::vector<std::string> left = {border};
    for (int y = 0; y < REMOTE_SCREEN_ROWS; y++) {
        std::string cells(REMOTE_SCREEN_COLS, ' ');
        if (y == cell_y) cells[cell_x] = view.pointer_button ? '@' : '+';
        left.push_back("|" + cells + "|");
    }
    left.push_back(border);
    std::vector<std::string> right = {"injected and broadcast by rckeyd:"};
    for (const std::string& entry : view.injected) right.push_back(" " + entry);
    for (size_t i = 0; i < left.size(); i++) {
        rows.push_back(left[i] + "  " + (i < right.size() ? right[i] : ""));
    }
    rows.push_back("sent: " + view.last_sent + (view.held ? " (held)" : ""));
    // Rounded up, so an odd entry goes to the left column: 11 entries make 6 rows, with 0 to 5 on
    // the left and 6 to 10 on the right. The other rows number 18, so 24 lines have room for 6
    // help rows.
    size_t help_rows = (REMOTE_HELP_ROWS + 1) / 2;
    for (size_t i = 0; i < help_rows; i++) {
        std::string row =
            remote_fit(remote_help_text(REMOTE_HELP[i], buttons), REMOTE_HELP_WIDTH) + " ";
        if (i + help_rows < REMOTE_HELP_ROWS) {
            row += remote_help_text(REMOTE_HELP[i + help_rows], buttons);
        }
        rows.push_back(row);
    }
    rows.push_back(view.message.empty() ? view.status : view.message);

    // A smaller terminal shows what fits, unscrolled, and says so first.
    if (cols < REMOTE_TERMINAL_COLS || lines < REMOTE_TERMINAL_LINES) {
        snprintf(line, sizeof(line), "terminal %zux%zu, below %zux%zu: the screen is cut", cols,
                 lines, REMOTE_TERMINAL_COLS, REMOTE_TERMINAL_LINES);
        rows.insert(rows.begin(), line);
    }
    // Rows are cut from the bottom, so the warning put in front survives.
    if (rows.size() > lines) rows.resize(lines);
    // Starts at the top left and draws over the old screen instead of clearing it first; each row
    // then erases its own remainder.
    std::string screen = "\x1b[H";
    for (size_t i = 0; i < rows.size(); i++) {
        std::string row = rows[i];
        // Cut before the escape sequences are added, so that they neither count towards the width
        // nor get cut in two.
        if (row.size() > cols) row.resize(cols);
        // Texts from files and commands reach the terminal only as text.
        for (char& c : row) {
            // The cast matters where char is signed: bytes from 0x80 up would be negative and turn
            // into '?'.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        }
        // The last row gets no line break, which on the terminal's bottom line would scroll the
        // screen.
        screen += row + "\x1b[K" + (i + 1 < rows.size() ? "\r\n" : "");
    }
    // Erases whatever an earlier, longer screen left below the last row.
    screen += "\x1b[J";
    return screen;
}
