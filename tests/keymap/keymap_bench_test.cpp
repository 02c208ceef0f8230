// The daemon's start-up output begins with the loader's lines for the bench's key.xml; whatever
// the file holds, the daemon then goes on and serves keys.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "bench.h"

namespace {

std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(KEYMAP_FIXTURE_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const char kCannotOpen[] = "can't open the key.xml\nstyle.xml is empty file \n";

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
    for (const char* loader : {"remote controler name=", "   linux_keycode=", "we only support"}) {
        EXPECT_NE(next.rfind(loader, 0), 0u) << next;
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
    EXPECT_EQ(result.out.substr(0, sizeof(kCannotOpen) - 1), kCannotOpen) << result.out;
    EXPECT_NE(result.err.find("/etc/key.xml"), std::string::npos) << result.err;
    expect_started(result);
}

TEST(KeyMapOnBench, HugeFiles) {
    std::string deep = "<key_xml><remote>";
    for (int i = 0; i < 100000; i++) deep += "<a>";
    for (int i = 0; i < 100000; i++) deep += "</a>";
    deep += "</remote></key_xml>\n";
    {
        SCOPED_TRACE("deeply nested");
        BenchResult result = run_with_key_map(deep);
        EXPECT_EQ(result.out.substr(0, sizeof(kCannotOpen) - 1), kCannotOpen);
        expect_started(result);
    }

    // 30 MB of entries: the first 300 are taken, the second remote still loads.
    std::string many = "<key_xml>\n<first>\n";
    while (many.size() < (30u << 20)) many += "<key value=\"0x10\" name=\"KEY_1\"/>\n";
    many += "</first>\n<second><key value=\"0x20\" name=\"KEY_2\"/></second>\n</key_xml>\n";
    std::string expected = "RootElement=key_xml\nremote controler name=first\n";
    for (int i = 0; i < 300; i++)
        expected += "   linux_keycode=0x0002, ir_keycode=0x00000010, KEY_1\n";
    expected +=
        "we only support max num 300 keys in one Remote controler\n"
        "remote controler name=second\n"
        "   linux_keycode=0x0003, ir_keycode=0x00000020, KEY_2\n";
    {
        SCOPED_TRACE("30 MB");
        BenchResult result = run_with_key_map(many);
        EXPECT_EQ(result.out.substr(0, expected.size()), expected);
        expect_started(result);
    }
}

}  // namespace
