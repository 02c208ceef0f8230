// SPDX-License-Identifier: Apache-2.0
// The daemon's start-up output begins with the loader's lines for the bench's key.xml; whatever
// the file holds, the daemon then goes on and serves keys.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "bench.h"
#include "keymap/keymap.h"
#include "test_messages.h"

namespace {

std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(KEYMAP_FIXTURE_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::string kCannotOpen =
    message_line(MSG_KEY_MAP_UNREADABLE) + message_line(MSG_KEY_MAP_NO_ROOT);

// The text of a message format before its first conversion.
std::string format_prefix(const char* format) {
    std::string text = format;
    return text.substr(0, text.find('%'));
}

BenchResult run_with_key_map(const std::string& xml) {
    BenchCase c;
    c.setup.has_key_map = true;
    c.setup.key_map = xml;
    return bench_run(c);
}

// The daemon got through start-up and handled the sync, so it was alive and reading keys.
void expect_started(const BenchResult& result) {
    EXPECT_TRUE(result.synced) << result.out << result.err;
    EXPECT_EQ(result.exit_status, -1);
}

class KeyMapOnBench : public testing::TestWithParam<const char*> {};

TEST_P(KeyMapOnBench, StartupBeginsWithTheLoaderLines) {
    const std::string name = GetParam();
    const std::string expected = read_fixture(name + ".out");
    ASSERT_FALSE(expected.empty());
    BenchResult result = run_with_key_map(read_fixture(name + ".xml"));
    EXPECT_EQ(result.out.substr(0, expected.size()), expected) << result.out;
    // The line after them is someone else's.
    size_t end = result.out.find('\n', expected.size());
    std::string next = result.out.substr(expected.size(), end - expected.size());
    for (const char* loader : {MSG_KEY_MAP_REMOTE, MSG_KEY_MAP_ENTRY, MSG_KEY_MAP_FULL}) {
        EXPECT_NE(next.rfind(format_prefix(loader), 0), 0u) << next;
    }
    expect_started(result);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, KeyMapOnBench,
                         testing::Values("two_remotes", "three_remotes", "comment_first", "names",
                                         "values", "duplicate_code", "long_names", "wrong_root",
                                         "root_only", "empty", "malformed", "entity_remote",
                                         "external_entity", "billion_laughs"));

TEST(KeyMapOnBench, FileMissing) {
    BenchResult result = bench_run(BenchCase{});
    EXPECT_EQ(result.out.substr(0, kCannotOpen.size()), kCannotOpen) << result.out;
    EXPECT_NE(result.err.find("/etc/key.xml"), std::string::npos) << result.err;
    expect_started(result);
}

// What stands at /etc/key.xml when it is not a regular file; false when it cannot be made.
struct SpecialFile {
    const char* name;
    bool (*make)(const std::string& path);
};
void PrintTo(const SpecialFile& f, std::ostream* os) { *os << f.name; }

bool make_fifo(const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }
bool make_device(const std::string& path) { return symlink("/dev/zero", path.c_str()) == 0; }
bool make_directory(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }
bool make_socket(const std::string& path) {
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) return false;
    path.copy(addr.sun_path, path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool made = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    if (fd >= 0) close(fd);  // the socket's file stays, no one listening
    return made;
}

class SpecialKeyMap : public testing::TestWithParam<SpecialFile> {};

// Refused at once, with what a missing or unreadable key map gets; start-up goes on.
TEST_P(SpecialKeyMap, IsRefusedAsUnreadable) {
    const std::string missing_err = bench_run(BenchCase{}).err;
    ASSERT_NE(missing_err.find("/etc/key.xml"), std::string::npos) << missing_err;
    Bench bench;
    ASSERT_TRUE(bench_create(&bench, BenchSetup{}));
    ASSERT_TRUE(GetParam().make(bench.dir + "/" BENCH_KEY_MAP));
    ASSERT_TRUE(bench_start(&bench, {}));
    EXPECT_TRUE(bench_sync(&bench));
    bench_stop(&bench);
    const std::string out = bench_read(&bench, "stdout");
    EXPECT_EQ(out.substr(0, kCannotOpen.size()), kCannotOpen) << out;
    const std::string err = bench_read(&bench, "stderr");
    // A socket cannot be opened at all, and libxml2 says so before its usual line.
    if (std::string(GetParam().name) == "Socket") {
        EXPECT_EQ(err.substr(err.size() - std::min(err.size(), missing_err.size())), missing_err);
    } else {
        EXPECT_EQ(err, missing_err);
    }
    bench_remove(&bench);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SpecialKeyMap,
    testing::Values(SpecialFile{"Fifo", make_fifo}, SpecialFile{"Device", make_device},
                    SpecialFile{"Directory", make_directory}, SpecialFile{"Socket", make_socket}),
    [](const testing::TestParamInfo<SpecialFile>& info) { return std::string(info.param.name); });

TEST(KeyMapOnBench, HugeFiles) {
    std::string deep = "<key_xml><remote>";
    for (int i = 0; i < 100000; i++) deep += "<a>";
    for (int i = 0; i < 100000; i++) deep += "</a>";
    deep += "</remote></key_xml>\n";
    {
        SCOPED_TRACE("deeply nested");
        BenchResult result = run_with_key_map(deep);
        EXPECT_EQ(result.out.substr(0, kCannotOpen.size()), kCannotOpen);
        expect_started(result);
    }

    // A good map padded with blanks: loaded up to the largest size read, refused past it with
    // what an unreadable file gets after the reason, and never read when a hole makes it huge.
    const std::string map = "<key_xml>\n<first><key value=\"0x10\" name=\"KEY_1\"/></first>\n";
    const std::string loaded = message(MSG_KEY_MAP_ROOT, "key_xml") +
                               message(MSG_KEY_MAP_REMOTE, "first") +
                               message(MSG_KEY_MAP_ENTRY, 2u, 0x10ull, "KEY_1");
    const std::string refused = message(MSG_KEY_MAP_TOO_LARGE, KEY_MAP_MAX_FILE_SIZE) + kCannotOpen;
    auto padded = [&](size_t size) {
        std::string xml = map + "</key_xml>";
        return xml + std::string(size - xml.size(), ' ');
    };
    struct {
        const char* name;
        std::string xml;
        off_t hole;  // the file's size made this by a hole after the text, when not 0
        std::string out;
    } cases[] = {
        {"at the limit", padded(KEY_MAP_MAX_FILE_SIZE), 0, loaded},
        {"a byte past it", padded(KEY_MAP_MAX_FILE_SIZE + 1), 0, refused},
        {"1 GiB with a hole", map + "</key_xml>", off_t(1) << 30, refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        BenchSetup setup;
        setup.has_key_map = true;
        setup.key_map = c.xml;
        ASSERT_TRUE(bench_create(&bench, setup));
        if (c.hole != 0) {
            ASSERT_EQ(truncate((bench.dir + "/" BENCH_KEY_MAP).c_str(), c.hole), 0);
        }
        ASSERT_TRUE(bench_start(&bench, {}));
        EXPECT_TRUE(bench_sync(&bench));
        bench_stop(&bench);
        const std::string out = bench_read(&bench, "stdout");
        EXPECT_EQ(out.substr(0, c.out.size()), c.out) << out.substr(0, 400);
        bench_remove(&bench);
    }
}

}  // namespace
