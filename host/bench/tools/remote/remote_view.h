// SPDX-License-Identifier: Apache-2.0
// What the virtual remote's screen shows: the daemon's mouse and browser modes, where its
// pointer is on a small text screen, the events it injected and the buttons of the key map,
// all taken from the bench's records as they grow.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <string>

#include "bench.h"
#include "remote_keys.h"

// The pointer's text screen, and the part of the pointer's plane it shows: a cell is 15 units
// wide (one step of a first arrow press) and 30 high, as terminal cells are about twice as high.
constexpr int REMOTE_SCREEN_COLS = 40;
constexpr int REMOTE_SCREEN_ROWS = 12;
constexpr int REMOTE_CELL_WIDTH = 15;
constexpr int REMOTE_CELL_HEIGHT = 30;
constexpr int REMOTE_PLANE_WIDTH = REMOTE_SCREEN_COLS * REMOTE_CELL_WIDTH;
constexpr int REMOTE_PLANE_HEIGHT = REMOTE_SCREEN_ROWS * REMOTE_CELL_HEIGHT;

// The terminal the screen is laid out for; a smaller one is told so on the first line.
constexpr size_t REMOTE_TERMINAL_COLS = 80;
constexpr size_t REMOTE_TERMINAL_LINES = 24;

struct RemoteView {
    std::string bench_dir;
    int pointer_x = REMOTE_PLANE_WIDTH / 2;
    int pointer_y = REMOTE_PLANE_HEIGHT / 2;
    bool pointer_button = false;
    bool mouse_mode = false;
    int browser_state = 0;
    bool browser_known = false;
    // How long the daemon's output was when the service last answered: key lines before that
    // are older news about browser mode than the answer.
    off_t state_answered_at = 0;
    std::deque<std::string> injected;  // the latest events and broadcasts, as notes
    std::string last_sent = "nothing yet";
    bool held = false;  // the last button sent is still held
    std::string message;
    std::string status;  // the daemon's own status line, from its dump; shown while no message
    bool daemon_gone = false;
    BenchFollow vinput_log, out, am_log;
};

// A view of the bench in dir, showing nothing of it yet.
void remote_view_open(RemoteView* view, const std::string& dir);
// Takes in the events injected, the broadcasts sent and the key lines printed since the last
// look; true when they changed the view.
bool remote_view_follow(RemoteView* view);
// The service answered with this state: key lines printed before now say less.
void remote_view_answered(RemoteView* view, int state);
// The status line of a dump of the service: what the daemon itself counted.
std::string remote_status_line(const std::string& dump);
// The whole screen for a terminal of cols x lines, drawn over the last one.
std::string remote_view_render(const RemoteView& view, const RemoteButtons& buttons, size_t cols,
                               size_t lines);
