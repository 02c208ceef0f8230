// SPDX-License-Identifier: Apache-2.0
// What the IR client hands the driver for a protocol name, seen from the kernel's side: the
// shared fake driver, played here, reads the whole 32-byte name field, as the driver does, so a
// client that passed a shorter string would be caught here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fake_driver.h"
#include "ir/ir.h"
#include "test_pages.h"

namespace {

unsigned long g_seen_request = 0;          // last protocol request
char g_seen_field[IR_PROTOCOL_NAME_SIZE];  // its 32-byte name field, as the driver read it
bool g_field_readable = false;             // all 32 bytes could be read

// The driver's copy of the name field: 32 bytes, whatever the string's length. Read through
// process_vm_readv, so an unreadable tail shows as a failed copy instead of a crash.
int driver_request(unsigned long request, unsigned long address) {
    void* arg = reinterpret_cast<void*>(address);
    g_seen_request = request;
    memset(g_seen_field, 0x5a, sizeof(g_seen_field));
    iovec local = {g_seen_field, sizeof(g_seen_field)};
    iovec remote = {arg, sizeof(g_seen_field)};
    g_field_readable = process_vm_readv(getpid(), &local, 1, &remote, 1, 0) ==
                       static_cast<ssize_t>(sizeof(g_seen_field));
    if (!g_field_readable) {
        errno = EFAULT;
        return -1;
    }
    if (request == IR_IOC_GET_PROTOCOL_STATE) {
        uint32_t enabled = 0;
        iovec answer = {&enabled, sizeof(enabled)};
        iovec target = {arg, sizeof(enabled)};
        process_vm_writev(getpid(), &answer, 1, &target, 1, 0);
    }
    return 0;
}

class IrNameField : public testing::TestWithParam<unsigned long> {
  protected:
    void SetUp() override {
        // Fresh nodes for each test: its ir_close closes the IR node.
        FakeIrDriver driver;
        driver.request = driver_request;
        fake_driver_install(driver);
        g_ir_fd = fake_ir_node();
        ASSERT_TRUE(guard_.ok());
    }
    void TearDown() override { ir_close(); }
    // A name whose NUL is the last readable byte.
    const char* at_page_end(const char* text) { return guard_.at_end(text); }
    int send(const char* name) {
        int enabled = 0;
        switch (GetParam()) {
            case IR_IOC_ENABLE_PROTOCOL:
                return ir_enable_protocol(name);
            case IR_IOC_DISABLE_PROTOCOL:
                return ir_disable_protocol(name);
            default:
                return ir_get_protocol_enabled(name, &enabled);
        }
    }
    GuardPage guard_;
};

TEST_P(IrNameField, ShortNameAtThePageEndArrivesAsAZeroPaddedField) {
    for (const char* text : {"credit", "a", "nec full 2headers"}) {
        g_seen_request = 0;
        EXPECT_EQ(send(at_page_end(text)), 0) << text;
        EXPECT_EQ(g_seen_request, GetParam());
        ASSERT_TRUE(g_field_readable) << text;
        char expected[IR_PROTOCOL_NAME_SIZE] = {};
        memcpy(expected, text, strlen(text));
        EXPECT_EQ(std::string(g_seen_field, sizeof(g_seen_field)),
                  std::string(expected, sizeof(expected)))
            << text;
    }
}

TEST_P(IrNameField, NameOf31CharactersFillsTheFieldWithItsNul) {
    const char* text = "0123456789abcdefghijklmnopqrstu";
    ASSERT_EQ(strlen(text), 31u);
    EXPECT_EQ(send(at_page_end(text)), 0);
    EXPECT_EQ(std::string(g_seen_field, sizeof(g_seen_field)), std::string(text, 32));
}

INSTANTIATE_TEST_SUITE_P(Requests, IrNameField,
                         testing::Values(IR_IOC_ENABLE_PROTOCOL, IR_IOC_DISABLE_PROTOCOL,
                                         IR_IOC_GET_PROTOCOL_STATE),
                         [](const testing::TestParamInfo<unsigned long>& info) {
                             char text[16];
                             snprintf(text, sizeof(text), "0x%lx", info.param);
                             return std::string(text);
                         });

}  // namespace
