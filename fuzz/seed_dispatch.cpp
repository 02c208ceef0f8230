// SPDX-License-Identifier: Apache-2.0
// Makes the dispatch fuzzer's seeds from key scripts, through the bench's own key script
// writer: each script's records, once under each header of fuzz_dispatch.cpp that matters.
//
// usage: fuzz_seed_dispatch OUTDIR SCRIPT...
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "bench.h"
#include "ir/ir.h"

namespace {

struct SeedHeader {
    const char* suffix;
    unsigned char bytes[3];
};

// Key mode; mouse mode; browser mode flipped every third key; raw symbols; debug lines with
// every fifth time-out request failing; no virtual input device.
const SeedHeader kHeaders[] = {
    {"key", {0x00, 0, 0}},    {"mouse", {0x02, 0, 0}}, {"browser", {0x04, 3, 0}},
    {"symbol", {0x01, 0, 0}}, {"debug", {0x08, 0, 5}}, {"novinput", {0x12, 0, 0}},
};

// The whole records among the frames the writer made; reads that fail or time out, and the
// commands a script runs between keys, have no place in the fuzzer's stream.
bool seed_records(const std::string& script, std::string* records) {
    std::istringstream lines(script);
    std::string keys;
    for (std::string line; std::getline(lines, line);) {
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line.compare(first, 5, "exec ") != 0) keys += line + "\n";
    }
    int fd = memfd_create("frames", 0);
    if (fd < 0) {
        perror("memfd_create");
        return false;
    }
    bool ok = bench_feed_fd(fd, keys);
    off_t size = lseek(fd, 0, SEEK_END);
    std::string frames(size > 0 ? size : 0, '\0');
    ok = ok && pread(fd, &frames[0], frames.size(), 0) == static_cast<ssize_t>(frames.size());
    close(fd);
    for (size_t at = 0; ok && at + sizeof(BenchFrameHeader) <= frames.size();) {
        BenchFrameHeader header;
        frames.copy(reinterpret_cast<char*>(&header), sizeof(header), at);
        at += sizeof(header);
        if (header.type == BENCH_FRAME_RECORD && header.length == IR_KEY_RECORD_SIZE) {
            records->append(frames, at, header.length);
        }
        at += header.length;
    }
    return ok;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s OUTDIR SCRIPT...\n", argv[0]);
        return 2;
    }
    for (int i = 2; i < argc; i++) {
        std::ifstream in(argv[i]);
        std::ostringstream text;
        text << in.rdbuf();
        std::string records;
        if (!in || !seed_records(text.str(), &records)) {
            fprintf(stderr, "%s: cannot make seeds from %s\n", argv[0], argv[i]);
            return 1;
        }
        std::string base = argv[i];
        base = base.substr(base.rfind('/') + 1);
        base = base.substr(0, base.rfind('.'));
        for (const SeedHeader& header : kHeaders) {
            std::string path = std::string(argv[1]) + "/" + base + "_" + header.suffix;
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(header.bytes), sizeof(header.bytes));
            out << records;
            if (!out.flush()) {
                fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
                return 1;
            }
        }
    }
    return 0;
}
