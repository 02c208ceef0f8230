// SPDX-License-Identifier: Apache-2.0
// Where the daemon's own messages go inside rckeymap. The loader and the IR client print through
// rckeyd/console.h; this tool gives that header its own implementation, so the daemon's
// sources link unchanged: by default the messages go to standard error, apart from the
// tool's own output, or into a string while one captures them.
#pragma once

#include <string>

// Appends every later message to sink, or sends them to standard error again when sink is null.
void console_capture(std::string* sink);
