// SPDX-License-Identifier: Apache-2.0
// The host Parcel: values round-trip, and reads past the end or of malformed strings fail
// cleanly without moving the position.
#include <binder/Parcel.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

using android::NO_ERROR;
using android::NOT_ENOUGH_DATA;
using android::Parcel;
using android::String16;

namespace {

TEST(ParcelTest, ValuesRoundTrip) {
    Parcel p;
    const String16 texts[] = {String16(""), String16("a"), String16("service.infrared"),
                              String16("caf\xc3\xa9 \xe2\x82\xac")};
    p.writeInt32(-7);
    p.writeInt64(INT64_MIN);
    for (const String16& t : texts) p.writeString16(t);
    p.writeUint32(0xffffffffu);
    EXPECT_EQ(p.dataSize() % 4, 0u);

    p.setDataPosition(0);
    EXPECT_EQ(p.readInt32(), -7);
    EXPECT_EQ(p.readInt64(), INT64_MIN);
    for (const String16& t : texts) EXPECT_EQ(p.readString16(), t);
    EXPECT_EQ(p.readUint32(), 0xffffffffu);
    EXPECT_EQ(p.dataAvail(), 0u);
}

TEST(ParcelTest, ReadPastTheEndFailsAndKeepsThePosition) {
    Parcel p;
    int32_t v = 123;
    EXPECT_EQ(p.readInt32(&v), NOT_ENOUGH_DATA);
    EXPECT_EQ(v, 123);
    EXPECT_EQ(p.readInt32(), 0);

    p.writeInt32(1);
    p.setDataPosition(0);
    int64_t w = 0;
    EXPECT_EQ(p.readInt64(&w), NOT_ENOUGH_DATA);
    EXPECT_EQ(p.dataPosition(), 0u);
    EXPECT_EQ(p.readInt32(&v), NO_ERROR);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(p.readInt32(&v), NOT_ENOUGH_DATA);

    p.setDataPosition(1000);
    EXPECT_EQ(p.readInt32(&v), NOT_ENOUGH_DATA);
}

TEST(ParcelTest, MalformedStringsAreRefused) {
    struct {
        const char* name;
        std::vector<int32_t> words;
    } cases[] = {
        {"length beyond the data", {1000, 0x00620061}},
        {"largest length", {INT32_MAX}},
        // Its size in bytes wraps to 0 where size_t has 32 bits.
        {"largest length before data", {INT32_MAX, 0x00620061, 0}},
        {"length of the data without terminator", {2, 0x00620061}},
        {"negative length", {-5}},
        {"no terminator", {1, 0x00620061}},
        {"length only", {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parcel p;
        for (int32_t w : c.words) p.writeInt32(w);
        p.setDataPosition(0);
        String16 s("untouched");
        EXPECT_NE(p.readString16(&s), NO_ERROR);
        size_t len = 99;
        EXPECT_EQ(p.readString16Inplace(&len), nullptr);
        EXPECT_EQ(len, 0u);
        EXPECT_EQ(p.dataPosition(), 0u);
    }
    Parcel null;
    null.writeString16(nullptr, 0);
    null.setDataPosition(0);
    String16 s;
    EXPECT_EQ(null.readString16(&s), android::UNEXPECTED_NULL);
}

// Only a descriptor written as one reads back as one: a plain word never does, nor do bytes
// copied in from outside. One the parcel owns is closed with it.
TEST(ParcelTest, DescriptorsAreObjectsOfTheirOwn) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Parcel p;
    p.writeInt32(fds[1]);
    ASSERT_EQ(p.writeFileDescriptor(fds[1]), NO_ERROR);
    ASSERT_EQ(p.writeDupFileDescriptor(fds[1]), NO_ERROR);
    EXPECT_EQ(p.objectsCount(), 2u);
    EXPECT_TRUE(p.hasFileDescriptors());

    p.setDataPosition(0);
    EXPECT_EQ(p.readFileDescriptor(), android::BAD_TYPE);
    EXPECT_EQ(p.readInt32(), fds[1]);
    EXPECT_EQ(p.readFileDescriptor(), fds[1]);
    int dup = p.readFileDescriptor();
    EXPECT_GE(dup, 0);
    EXPECT_NE(dup, fds[1]);
    EXPECT_EQ(p.readFileDescriptor(), android::BAD_TYPE);

    Parcel copy;
    copy.setData(p.data(), p.dataSize());
    copy.setDataPosition(4);
    EXPECT_EQ(copy.readFileDescriptor(), android::BAD_TYPE);
    EXPECT_EQ(copy.objectsCount(), 0u);

    // Cut off before the owned one, or freed: the duplicate is closed, the borrowed one not.
    p.setDataSize(p.dataSize() - 1);
    EXPECT_EQ(p.objectsCount(), 1u);
    EXPECT_EQ(fcntl(dup, F_GETFD), -1);
    p.freeData();
    EXPECT_NE(fcntl(fds[1], F_GETFD), -1) << "the borrowed one stays open";
    close(fds[0]);
    close(fds[1]);
}

TEST(ParcelTest, InterfaceTokenMatchesOnlyItsName) {
    Parcel p;
    p.writeInterfaceToken(String16("service.infrared"));
    for (const char* other : {"service.infrare", "service.infraredd", ""}) {
        p.setDataPosition(0);
        EXPECT_FALSE(p.enforceInterface(String16(other))) << other;
    }
    p.setDataPosition(0);
    EXPECT_TRUE(p.enforceInterface(String16("service.infrared")));

    // Zero units past the name make another name, on either side.
    const String16 padded(u"service.infrared\0\0", 18);
    for (size_t extra : {1, 2}) {
        Parcel longer;
        longer.writeInterfaceToken(String16(padded.string(), 16 + extra));
        longer.setDataPosition(0);
        EXPECT_FALSE(longer.enforceInterface(String16("service.infrared"))) << extra;
        p.setDataPosition(0);
        EXPECT_FALSE(p.enforceInterface(String16(padded.string(), 16 + extra))) << extra;
    }

    // Every cut of the token is refused.
    for (size_t len = 0; len < p.dataSize(); len += 4) {
        Parcel cut;
        cut.setData(p.data(), len);
        EXPECT_FALSE(cut.enforceInterface(String16("service.infrared"))) << len;
    }
    EXPECT_FALSE(p.checkInterface(nullptr));
}

}  // namespace
