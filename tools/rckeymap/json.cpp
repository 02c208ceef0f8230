// SPDX-License-Identifier: Apache-2.0
#include "json.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "text_escape.h"

std::string rckeymap_json_string(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = text[i];
        size_t length = text_utf8_length(reinterpret_cast<const unsigned char*>(text.data()) + i,
                                         text.size() - i);
        if (length == 0) {
            out += "\\ufffd";
            i++;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out + "\"";
}

// A string rather than a number, as many JSON readers keep numbers as doubles, exact only up to
// 2^53. Zero-padded to 16 digits: 0x1a becomes "0x000000000000001a", 20 characters with its
// quotes.
static std::string rckeymap_json_code(uint64_t code) {
    char text[24];
    snprintf(text, sizeof text, "\"0x%016" PRIx64 "\"", code);
    return text;
}

static std::string rckeymap_json_bool(bool value) { return value ? "true" : "false"; }

// One element of "files", with no line end or comma after its brace: the caller writes the
// separator.
static std::string rckeymap_json_file(const RckeymapReport& report) {
    // Indexed by a diagnostic's severity, so the order must follow those values from 0 to 2.
    static const char* const severities[] = {"note", "warning", "error"};
    std::string out = "    {\n";
    out += "      \"path\": " + rckeymap_json_string(report.path) + ",\n";
    out += "      \"status\": " + std::to_string(report.status) + ",\n";
    out += "      \"loaded\": " + rckeymap_json_bool(report.loaded) + ",\n";
    out += "      \"agrees_with_rckeyd\": " + rckeymap_json_bool(report.agrees) + ",\n";
    out += "      \"parser_message\": " + rckeymap_json_string(report.parser_message) + ",\n";

    out += "      \"diagnostics\": [";
    for (size_t i = 0; i < report.diagnostics.size(); i++) {
        const RckeymapDiagnostic& note = report.diagnostics[i];
        // The separator goes before an item, so none trails the last, which JSON would reject.
        out += i == 0 ? "\n" : ",\n";
        // The severity and id go in unescaped, so they must hold no quote, backslash or control
        // character; the message is free text.
        out += "        {\"line\": " + std::to_string(note.line) + ", \"severity\": \"" +
               severities[note.severity] + "\", \"id\": \"" + note.id +
               "\", \"message\": " + rckeymap_json_string(note.text) + "}";
    }
    // An empty list closes on its own line as [].
    out += report.diagnostics.empty() ? "],\n" : "\n      ],\n";

    out += "      \"remotes\": [";
    for (size_t i = 0; i < report.remotes.size(); i++) {
        const RckeymapRemote& remote = report.remotes[i];
        out += i == 0 ? "\n" : ",\n";
        out += "        {\n";
        // Counted from 1, by position in the report.
        out += "          \"table\": " + std::to_string(i + 1) + ",\n";
        out += "          \"name\": " + rckeymap_json_string(remote.name) + ",\n";
        out += "          \"line\": " + std::to_string(remote.line) + ",\n";
        out += "          \"element\": " + rckeymap_json_bool(remote.element) + ",\n";
        out += "          \"key_count\": " + std::to_string(remote.keys.size()) + ",\n";
        out += "          \"ignored_entries\": " + std::to_string(remote.ignored) + ",\n";
        out += "          \"keys\": [";
        for (size_t k = 0; k < remote.keys.size(); k++) {
            const RckeymapKey& key = remote.keys[k];
            out += k == 0 ? "\n" : ",\n";
            out += "            {\"line\": " + std::to_string(key.line) +
                   ", \"ir_code\": " + rckeymap_json_code(key.code) +
                   ", \"linux_code\": " + std::to_string(key.linux_code) +
                   ", \"name\": " + rckeymap_json_string(key.name) +
                   ", \"wins\": " + rckeymap_json_bool(key.wins) + "}";
        }
        out += remote.keys.empty() ? "]\n" : "\n          ]\n";
        out += "        }";
    }
    out += report.remotes.empty() ? "],\n" : "\n      ],\n";

    out += "      \"ignored_nodes\": [";
    for (size_t i = 0; i < report.ignored_nodes.size(); i++) {
        const RckeymapIgnoredNode& node = report.ignored_nodes[i];
        out += i == 0 ? "\n" : ",\n";
        out += "        {\"line\": " + std::to_string(node.line) +
               ", \"kind\": " + rckeymap_json_string(node.kind) +
               ", \"name\": " + rckeymap_json_string(node.name) + "}";
    }
    out += report.ignored_nodes.empty() ? "],\n" : "\n      ],\n";

    out += "      \"wakeup\": [";
    for (size_t i = 0; i < report.wakeup.size(); i++) {
        const RckeymapWakeupKey& key = report.wakeup[i];
        out += i == 0 ? "\n" : ",\n";
        // key.table counts from 0; adding 1 makes it match the "table" number under "remotes".
        out += "        {\"table\": " + std::to_string(key.table + 1) +
               ", \"line\": " + std::to_string(key.line) +
               ", \"ir_code\": " + rckeymap_json_code(key.code) +
               ", \"name\": " + rckeymap_json_string(key.name) +
               ", \"programmed\": " + rckeymap_json_bool(key.programmed) + "}";
    }
    // The last member of the object, so no comma follows.
    out += report.wakeup.empty() ? "]\n" : "\n      ]\n";
    return out + "    }";
}

// The status is written as the caller gives it, not worked out from the reports; with no reports
// "files" is [].
std::string rckeymap_json_check(const std::vector<RckeymapReport>& reports, int status) {
    std::string out = "{\n  \"status\": " + std::to_string(status) + ",\n  \"files\": [";
    for (size_t i = 0; i < reports.size(); i++)
        out += (i == 0 ? "\n" : ",\n") + rckeymap_json_file(reports[i]);
    out += reports.empty() ? "]\n" : "\n  ]\n";
    return out + "}\n";
}
