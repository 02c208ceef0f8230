// SPDX-License-Identifier: Apache-2.0
// The vendor libraries are loaded at start-up, not linked: the daemon names neither in its
// dynamic section; a library or an entry point the loader cannot give costs one message with the
// loader's reason, its calls take the path of a failing call, the dump names what is missing
// and the keys go on. Then the service that the service manager refuses: said once, keys go on.
#include <binder/IServiceManager.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "../service/command.h"
#include "../wakeup/expected.h"
#include "faults.h"
#include "service/infrared_dump.h"

namespace {

const std::string MISSING_CODE = "0xffffffff";  // a call whose entry point is missing

std::string stderr_line(const std::string& text) { return text + "\n"; }

// What a command prints on standard output.
std::string command_output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

TEST(VendorLoad, DaemonDoesNotLinkTheVendorLibraries) {
    std::string dynamic = command_output(std::string("readelf -d '") + bench_daemon_path() + "'");
    ASSERT_NE(dynamic.find("(NEEDED)"), std::string::npos) << dynamic;
    for (const char* library : {"libzq_common", "libzq_msp"}) {
        EXPECT_EQ(dynamic.find(library), std::string::npos) << dynamic;
    }
    std::string imports =
        command_output(std::string("nm -D --undefined-only '") + bench_daemon_path() + "'");
    EXPECT_EQ(imports.find("ZQ_"), std::string::npos) << imports;
}

struct LoadCase {
    const char* name;
    std::string library_path;  // LD_LIBRARY_PATH of the daemon
    std::string err;           // the loader's messages
    std::string out;           // the set-ups' lines
    std::string vendor_log;
    std::vector<std::string> dump;  // the dump's vendor section
    // The linker's same-process HAL namespace and its folders (HOST_SPHAL_PATH); none when
    // empty, as on a PC.
    std::string sphal_path = "";
};
void PrintTo(const LoadCase& c, std::ostream* os) { e2e_print_case(c, os); }

class VendorLoad : public testing::TestWithParam<LoadCase> {};

// The section's lines without their two spaces.
std::vector<std::string> dump_section(const std::string& dump, const std::string& title) {
    std::vector<std::string> fields;
    bool inside = false;
    size_t at = 0;
    while (at < dump.size()) {
        size_t end = dump.find('\n', at);
        if (end == std::string::npos) end = dump.size();
        std::string line = dump.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] != ' ') {
            inside = line == title + ":";
        } else if (inside) {
            fields.push_back(line.substr(2));
        }
    }
    return fields;
}

TEST_P(VendorLoad, IsReportedAndStartUpGoesOn) {
    const LoadCase& c = GetParam();
    BenchSetup setup;
    setup.env["LD_LIBRARY_PATH"] = c.library_path;
    if (!c.sphal_path.empty()) {
        setup.env["LD_PRELOAD"] = std::string(bench_preload_path()) + ":" + LINKER_NAMESPACES;
        setup.env["HOST_SPHAL_PATH"] = c.sphal_path;
    }
    // A key map without remotes: no wake-up key, and nothing from libxml2 on standard error.
    setup.has_key_map = true;
    setup.key_map = "<key_xml/>\n";
    Bench bench;
    ASSERT_TRUE(bench_create(&bench, setup));
    ASSERT_TRUE(bench_start(&bench, {}));
    ASSERT_TRUE(bench_sync(&bench));
    setenv("HOST_BINDER_DIR", (bench.dir + "/binder").c_str(), 1);
    bool registered = false;
    for (int i = 0; i < 200 && !registered; i++) {
        registered = android::defaultServiceManager()->checkService(
                         android::String16("service.infrared")) != nullptr;
        if (!registered) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(registered);
    ProcessResult dump = dumpsys_run({"service.infrared"});
    EXPECT_EQ(dump.status, 0);
    EXPECT_EQ(dump_section(dump.out, DUMP_SECTION_VENDOR), c.dump) << dump.out;

    ASSERT_TRUE(bench_feed(&bench, "down 0x1\n"));
    ASSERT_TRUE(bench_sync(&bench));
    std::string err = bench_read(&bench, BENCH_STDERR);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(bench_read(&bench, BENCH_STDOUT),
              message(MSG_KEY_MAP_ROOT, "key_xml") + c.out + IR_START_OUT + key_line(0, 0));
    EXPECT_EQ(bench_read(&bench, BENCH_VENDOR_LOG), c.vendor_log);
    // Each message in the log too, as a warning.
    std::string log = bench_read(&bench, BENCH_ANDROID_LOG);
    for (size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
        EXPECT_NE(log.find(log_record(5, "rckeyd", err.substr(at, end - at))), std::string::npos)
            << log;
    }
    unsetenv("HOST_BINDER_DIR");
    bench_remove(&bench);
}

const char* const ALL_ENTRY_POINTS =
    "missing entry points: ZQ_SYS_Init, ZQ_UNF_GPIO_Init, ZQ_UNF_GPIO_SetDirBit, "
    "ZQ_UNF_GPIO_WriteBit, ZQ_UNF_PMOC_Init, ZQ_UNF_PMOC_DeInit, ZQ_UNF_PMOC_SetDevType, "
    "ZQ_UNF_PMOC_SetWakeUpAttr";

std::string not_found(const char* library) {
    return std::string(library) + ": cannot open shared object file: No such file or directory";
}

const std::string PARTIAL_MSP = VENDOR_PARTIAL_MSP;
const std::string SPHAL_EMPTY = "/nonexistent/vendor/lib";

// Neither library anywhere the loader looks: each costs its reason, as the loader gave it.
LoadCase none_found(const char* name, const std::string& library_path,
                    const std::string& sphal_path, const std::string& common_reason,
                    const std::string& msp_reason) {
    return LoadCase{
        name,
        library_path,
        stderr_line(message(MSG_VENDOR_LIBRARY_FAILED, "libzq_common.so", common_reason.c_str())) +
            stderr_line(message(MSG_VENDOR_LIBRARY_FAILED, "libzq_msp.so", msp_reason.c_str())),
        message(MSG_PMOC_INIT_FAILED, 0xffffffffu) + gpio_error("vendor_gpio_init(", MISSING_CODE) +
            gpio_error("vendor_gpio_set_dir_bit(", MISSING_CODE) +
            gpio_error("vendor_gpio_write_bit(", MISSING_CODE),
        "",
        {"libzq_common.so: not loaded: " + common_reason, "libzq_msp.so: not loaded: " + msp_reason,
         ALL_ENTRY_POINTS},
        sphal_path};
}
const std::string SET_DIR_BIT_MISSING = PARTIAL_MSP + ": undefined symbol: ZQ_UNF_GPIO_SetDirBit";

INSTANTIATE_TEST_SUITE_P(
    Table, VendorLoad,
    testing::Values(
        // Every call fails as a failing call does: the wake-up ends at its first, the GPIO
        // set-up reports each of its three.
        none_found("NoLibraryOnTheSearchPath", "/nonexistent", "", not_found("libzq_common.so"),
                   not_found("libzq_msp.so")),
        // Android 10's libvndksupport logs the reason itself and leaves none behind: the
        // daemon does not go through it.
        none_found("BesideASupportLibraryThatConsumesTheReason",
                   std::string(VNDKSUPPORT_DIR) + ":/nonexistent", "", not_found("libzq_common.so"),
                   not_found("libzq_msp.so")),
        // Into the linker's same-process HAL namespace, whose folders alone are searched.
        LoadCase{"FromTheSphalNamespace",
                 "/nonexistent",
                 "",
                 WAKEUP_OK_OUT,
                 pmoc_ok_log(attr_hex({}, 1)) + GPIO_OK_LOG,
                 {"libzq_common.so: loaded", "libzq_msp.so: loaded", "missing entry points: none"},
                 std::string(VENDOR_STANDIN_DIR)},
        none_found("NotInTheSphalNamespace", VENDOR_STANDIN_DIR, SPHAL_EMPTY,
                   not_found((SPHAL_EMPTY + "/libzq_common.so").c_str()),
                   not_found((SPHAL_EMPTY + "/libzq_msp.so").c_str())),
        LoadCase{"EntryPointMissing",
                 PARTIAL_MSP.substr(0, PARTIAL_MSP.rfind('/')) + ":" + VENDOR_STANDIN_DIR,
                 stderr_line(message(MSG_VENDOR_ENTRY_FAILED, "ZQ_UNF_GPIO_SetDirBit",
                                     "libzq_msp.so", SET_DIR_BIT_MISSING.c_str())),
                 WAKEUP_OK_OUT + gpio_error("vendor_gpio_set_dir_bit(", MISSING_CODE),
                 pmoc_ok_log(attr_hex({}, 1)) +
                     "ZQ_SYS_Init -> 0\nZQ_UNF_GPIO_Init -> 0\nZQ_UNF_GPIO_WriteBit 42 0 -> 0\n",
                 {"libzq_common.so: loaded", "libzq_msp.so: loaded",
                  "missing entry points: ZQ_UNF_GPIO_SetDirBit"}}),
    FAULT_CASE_NAMES(LoadCase));

// A service directory the host binder will not serve from, as a service manager that refuses
// the name: one line on standard error and one in the log, and every key still injected.
TEST(ServiceRefused, IsSaidOnceAndKeysGoOn) {
    std::string refused = make_test_dir("rckeyd-refused");
    ASSERT_FALSE(refused.empty());
    ASSERT_EQ(chmod(refused.c_str(), 0770), 0);
    BenchSetup setup;
    setup.env["HOST_BINDER_DIR"] = refused;
    const std::string text = message(MSG_SERVICE_ADD_FAILED, -1);
    {
        FaultBench b;
        ASSERT_TRUE(b.start({}, setup));
        ASSERT_TRUE(b.wait_for(BENCH_STDERR, text));
        ASSERT_TRUE(bench_feed(&b.bench, "press 0x11\npress 0x12\n"));
        ASSERT_TRUE(bench_sync(&b.bench));
        EXPECT_EQ(b.fresh(BENCH_VINPUT_LOG),
                  key_event(103, 1) + key_event(103, 0) + key_event(108, 1) + key_event(108, 0));
        EXPECT_EQ(bench_read(&b.bench, BENCH_STDERR), text + "\n");
        std::string log = bench_read(&b.bench, BENCH_ANDROID_LOG);
        size_t at = log.find(log_record(5, "InfraredService", text));
        EXPECT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find(log_record(5, "InfraredService", text), at + 1), std::string::npos);
    }
    rmdir(refused.c_str());
}

}  // namespace
