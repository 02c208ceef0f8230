// SPDX-License-Identifier: Apache-2.0
// rckeymap's JSON output, for scripts and CI: one document per run.
#pragma once

#include <string>
#include <vector>

#include "check.h"

// text as a JSON string with its quotes. File text and paths can hold anything: control
// characters are escaped and bytes that are not UTF-8 become U+FFFD.
std::string rckeymap_json_string(const std::string& text);

// The check of every file, with the worst status, as one JSON document ending in a line end.
std::string rckeymap_json_check(const std::vector<RckeymapReport>& reports, int status);
