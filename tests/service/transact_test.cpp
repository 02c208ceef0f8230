// SPDX-License-Identifier: Apache-2.0
// The service object in-process: every code, token and parcel shape that onTransact meets.
#include <binder/Binder.h>
#include <binder/Parcel.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "service/InfraredService.h"
#include "service/infrared_client.h"
#include "state/infrared_state.h"

using android::IBinder;
using android::Parcel;
using android::sp;
using android::String16;

namespace {

// The interface token of a request: its own, none, a name one letter shorter or longer, its own
// with a zero unit after it, or its own cut off in the middle of the name.
enum class Token { kOwn, kNone, kLess, kMore, kZero, kCut };

// One row of the table below. The first group, code, token and args, is what the request is built
// from. state_before is stored ahead of the call, and status, reply and state_after are what must
// be seen once it returns. The rows fill these fields by position, so a new or moved field changes
// the meaning of every row.
struct TransactCase {
    const char* name;
    uint32_t code;
    Token token;
    std::vector<int32_t> args;
    int32_t state_before;
    android::status_t status;
    std::vector<int32_t> reply;  // the reply's words
    int32_t state_after;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case by its name.
// Without it the struct would be shown as raw bytes.
void PrintTo(const TransactCase& c, std::ostream* os) { *os << c.name; }

// Appends the token first and the words after it, the order in which the service reads them. With
// kNone and no args the parcel stays empty, which is the set_empty_parcel case.
void write_request(Parcel* data, Token token, const std::vector<int32_t>& args) {
    switch (token) {
        case Token::kOwn:
            infrared_parcel_token(data);
            break;
        case Token::kNone:
            break;
        case Token::kLess:
            data->writeInterfaceToken(String16("service.infrare"));
            break;
        case Token::kMore:
            data->writeInterfaceToken(String16("service.infraredX"));
            break;
        case Token::kZero:
            // The length is given because a constructor that looks for the terminator would stop
            // at the zero and yield the plain name. Here 16 letters and the zero make 17 units.
            data->writeInterfaceToken(String16(u"service.infrared\0", 17));
            break;
        case Token::kCut: {
            // The right token with its name cut off mid-way.
            Parcel whole;
            infrared_parcel_token(&whole);
            // The name's 16 units take 32 bytes, and its terminator and padding 4 more. Dropping 8
            // bytes thus removes the last two letters as well, while the length word in front
            // still says 16.
            data->write(whole.data(), whole.dataSize() - 8);
            break;
        }
    }
    // The kCut row passes no args, since words added here would lie where the missing end of the
    // name is expected.
    for (int32_t a : args) data->writeInt32(a);
}

// Reads from the start, wherever the position was, until a read fails, so an empty reply gives an
// empty vector.
std::vector<int32_t> words_of(const Parcel& parcel) {
    std::vector<int32_t> words;
    parcel.setDataPosition(0);
    int32_t w;
    while (parcel.readInt32(&w) == android::NO_ERROR) words.push_back(w);
    // Catches a tail too short for a word: a reply of 6 bytes would give one word, and 6 is not 4.
    EXPECT_EQ(parcel.dataSize(), words.size() * 4) << "the reply is not whole words";
    return words;
}

// The state is reached through free functions and not through a service object, so a new
// InfraredService is no fresh start. Resetting it on both sides keeps one case's value from
// reaching the next.
class TransactTest : public ::testing::TestWithParam<TransactCase> {
  protected:
    void SetUp() override { infrared_state_set(0); }
    void TearDown() override { infrared_state_set(0); }
};

TEST_P(TransactTest, RepliesAndStores) {
    const TransactCase& c = GetParam();
    sp<IBinder> service = new InfraredService();
    // A direct call on the local object fills the reply and returns the status even when flagged
    // one-way, so both passes expect the same results.
    for (uint32_t flags : {0u, uint32_t(IBinder::FLAG_ONEWAY)}) {
        SCOPED_TRACE(flags ? "one-way" : "two-way");
        // Set again for each pass: after set_one the state is already 1, and the second pass would
        // succeed without storing anything.
        infrared_state_set(c.state_before);
        Parcel data, reply;
        write_request(&data, c.token, c.args);
        EXPECT_EQ(service->transact(c.code, data, &reply, flags), c.status);
        EXPECT_EQ(words_of(reply), c.reply);
        EXPECT_EQ(infrared_state_get(), c.state_after);
    }
}

const android::status_t kDenied = android::PERMISSION_DENIED;
const android::status_t kUnknown = android::UNKNOWN_TRANSACTION;

// Refused requests start from state 5, and those that carry a value mostly try 9, so a store that
// slipped through would show in state_after. For example, set_no_value has the right token but no
// word after it: it gets NOT_ENOUGH_DATA and the 5 stays. The row names become test names, so they
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Codes, TransactTest,
    ::testing::Values(
        TransactCase{"get_before_set", 2, Token::kOwn, {}, 0, 0, {0}, 0},
        TransactCase{"set_one", 1, Token::kOwn, {1}, 0, 0, {}, 1},
        TransactCase{"set_negative", 1, Token::kOwn, {-7}, 0, 0, {}, -7},
        TransactCase{"get_negative", 2, Token::kOwn, {}, -7, 0, {-7}, -7},
        TransactCase{"set_zero", 1, Token::kOwn, {0}, 1, 0, {}, 0},
        TransactCase{"set_extremes", 1, Token::kOwn, {INT32_MIN}, 0, 0, {}, INT32_MIN},
        TransactCase{"set_extra_words_ignored", 1, Token::kOwn, {3, 4}, 0, 0, {}, 3},
        TransactCase{"set_no_value", 1, Token::kOwn, {}, 5, android::NOT_ENOUGH_DATA, {}, 5},
        TransactCase{"set_no_token", 1, Token::kNone, {9}, 5, kDenied, {}, 5},
        TransactCase{"set_empty_parcel", 1, Token::kNone, {}, 5, kDenied, {}, 5},
        TransactCase{"set_name_one_less", 1, Token::kLess, {9}, 5, kDenied, {}, 5},
        TransactCase{"set_name_one_more", 1, Token::kMore, {9}, 5, kDenied, {}, 5},
        TransactCase{"set_name_zero_unit_more", 1, Token::kZero, {9}, 5, kDenied, {}, 5},
        TransactCase{"set_token_cut", 1, Token::kCut, {}, 5, kDenied, {}, 5},
        TransactCase{"get_no_token", 2, Token::kNone, {}, 5, kDenied, {}, 5},
        TransactCase{"get_name_one_less", 2, Token::kLess, {}, 5, kDenied, {}, 5},
        TransactCase{"get_name_zero_unit_more", 2, Token::kZero, {}, 5, kDenied, {}, 5},
        TransactCase{"code_zero", 0, Token::kOwn, {1}, 5, kUnknown, {}, 5},
        TransactCase{"code_three", 3, Token::kOwn, {1}, 5, kUnknown, {}, 5},
        TransactCase{
            "last_call_code", IBinder::LAST_CALL_TRANSACTION, Token::kOwn, {1}, 5, kUnknown, {}, 5},
        TransactCase{"ping", IBinder::PING_TRANSACTION, Token::kNone, {}, 5, 0, {}, 5}),
    [](const ::testing::TestParamInfo<TransactCase>& info) { return info.param.name; });

// The request is left empty because this query needs no token. The name is then compared in the
// reply, from the object's own method and in the static descriptor, which must all agree.
TEST(TransactTest, InterfaceQueryNamesTheDescriptor) {
    sp<IBinder> service = new InfraredService();
    Parcel data, reply;
    ASSERT_EQ(service->transact(IBinder::INTERFACE_TRANSACTION, data, &reply), 0);
    EXPECT_EQ(reply.readString16(), String16("service.infrared"));
    EXPECT_EQ(reply.dataAvail(), 0u);
    EXPECT_EQ(service->getInterfaceDescriptor(), String16("service.infrared"));
    EXPECT_EQ(IInfraredService::descriptor, String16("service.infrared"));
}

TEST(TransactTest, GetWithoutReplyParcelDoesNotCrash) {
    sp<IBinder> service = new InfraredService();
    Parcel data;
    infrared_parcel_get(&data);
    EXPECT_EQ(service->transact(IInfraredService::GET_INFRARED_STATE, data, nullptr), 0);
}

// The dump's argument list ends where its strings do, whatever count the caller claims.
TEST(TransactTest, DumpArgumentsEndWithTheStrings) {
    // Stands in for a service so that the base class's handling of DUMP_TRANSACTION can be
    // watched: it unpacks the parcel and hands the strings to dump, which notes how many came.
    struct Recorder : public android::BBinder {
        size_t args = 0;
        android::status_t dump(int, const android::Vector<String16>& a) override {
            args = a.size();
            return 0;
        }
    };
    sp<Recorder> binder = new Recorder();
    Parcel data;
    data.writeFileDescriptor(STDERR_FILENO);
    // The claimed count is far above the two strings that follow, so a loop that trusted it alone
    // would go on past the end of the data.
    data.writeInt32(INT32_MAX);
    data.writeString16(String16("-a"));
    data.writeString16(String16("keys"));
    data.writeInt32(1000);  // a string longer than the parcel: it does not read
    data.setDataPosition(0);
    Parcel reply;
    binder->transact(IBinder::DUMP_TRANSACTION, data, &reply);
    EXPECT_EQ(binder->args, 2u);
}

TEST(QueryLocalInterfaceTest, OnlyTheExactName) {
    // Two pointers to one object, so the lookup made through the binder side can be compared with
    // the object itself.
    sp<InfraredService> object = new InfraredService();
    sp<IBinder> binder = object;
    struct {
        const char* name;
        bool found;
    } cases[] = {
        {"service.infrared", true},   {"service.infrare", false},
        {"service.infraredd", false}, {"", false},
        {"Service.infrared", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sp<android::IInterface> iface = binder->queryLocalInterface(String16(c.name));
        if (c.found) {
            // The cast picks the object's IInterface base, whose address may differ from that of
            // its binder base.
            EXPECT_EQ(iface.get(), static_cast<android::IInterface*>(object.get()));
        } else {
            EXPECT_EQ(iface, nullptr);
        }
    }
    // The template is the platform's: it compares with String16's ==, to which a zero unit after
    // the name makes no difference. Requests naming the service so are still refused
    // (set_name_zero_unit_more above), which is what clients meet.
    // The interface side leads back to the same binder.
    EXPECT_EQ(android::IInterface::asBinder(object.get()), binder);
}

}  // namespace
