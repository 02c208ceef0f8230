#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <string.h>
#include <utils/Unicode.h>

#include <limits>

namespace android {

namespace {

// Words of the interface token ahead of the name.
constexpr int32_t kStrictModePenaltyGather = 1 << 22;
constexpr int32_t kWorkSourceUnset = -1;
constexpr int32_t kTokenHeader = B_PACK_CHARS('S', 'Y', 'S', 'T');

constexpr size_t pad4(size_t len) { return (len + 3) & ~size_t(3); }

}  // namespace

Parcel::Parcel() : mDataPos(0), mError(NO_ERROR) {}
Parcel::~Parcel() {}

const uint8_t* Parcel::data() const { return mData.data(); }
size_t Parcel::dataSize() const { return mData.size(); }
size_t Parcel::dataAvail() const { return mDataPos < mData.size() ? mData.size() - mDataPos : 0; }
size_t Parcel::dataPosition() const { return mDataPos; }
size_t Parcel::dataCapacity() const { return mData.capacity(); }

status_t Parcel::setData(const uint8_t* buffer, size_t len) {
    if (buffer == nullptr && len != 0) return BAD_VALUE;
    mData.assign(buffer, buffer + len);
    mDataPos = 0;
    mError = NO_ERROR;
    return NO_ERROR;
}

status_t Parcel::setDataSize(size_t size) {
    mData.resize(size);
    if (mDataPos > size) mDataPos = size;
    return NO_ERROR;
}

void Parcel::setDataPosition(size_t pos) const { mDataPos = pos; }

void Parcel::freeData() {
    std::vector<uint8_t>().swap(mData);
    mDataPos = 0;
    mError = NO_ERROR;
}

status_t Parcel::errorCheck() const { return mError; }

uint8_t* Parcel::writeInplace(size_t len) {
    size_t padded = pad4(len);
    if (mDataPos > mData.size()) mData.resize(mDataPos);
    if (padded > mData.size() - mDataPos) mData.resize(mDataPos + padded);
    uint8_t* p = mData.data() + mDataPos;
    memset(p + len, 0, padded - len);
    mDataPos += padded;
    return p;
}

status_t Parcel::writeAligned(const void* value, size_t len) {
    if (len != 0) memcpy(writeInplace(len), value, len);
    return NO_ERROR;
}

const void* Parcel::readInplace(size_t len) const {
    size_t padded = pad4(len);
    if (padded < len || mDataPos > mData.size() || padded > mData.size() - mDataPos) {
        return nullptr;
    }
    static const uint8_t nothing = 0;
    if (padded == 0) return &nothing;
    const void* p = mData.data() + mDataPos;
    mDataPos += padded;
    return p;
}

status_t Parcel::readAligned(void* value, size_t len) const {
    const void* p = readInplace(len);
    if (p == nullptr) return NOT_ENOUGH_DATA;
    memcpy(value, p, len);
    return NO_ERROR;
}

status_t Parcel::write(const void* data, size_t len) {
    if (len > std::numeric_limits<int32_t>::max()) return BAD_VALUE;
    return writeAligned(data, len);
}

status_t Parcel::read(void* outData, size_t len) const {
    if (len > std::numeric_limits<int32_t>::max()) return BAD_VALUE;
    return readAligned(outData, len);
}

status_t Parcel::writeInt32(int32_t value) { return writeAligned(&value, sizeof(value)); }
status_t Parcel::writeUint32(uint32_t value) { return writeAligned(&value, sizeof(value)); }
status_t Parcel::writeInt64(int64_t value) { return writeAligned(&value, sizeof(value)); }

status_t Parcel::readInt32(int32_t* pArg) const { return readAligned(pArg, sizeof(*pArg)); }
status_t Parcel::readUint32(uint32_t* pArg) const { return readAligned(pArg, sizeof(*pArg)); }
status_t Parcel::readInt64(int64_t* pArg) const { return readAligned(pArg, sizeof(*pArg)); }

int32_t Parcel::readInt32() const {
    int32_t value = 0;
    return readInt32(&value) == NO_ERROR ? value : 0;
}

uint32_t Parcel::readUint32() const {
    uint32_t value = 0;
    return readUint32(&value) == NO_ERROR ? value : 0;
}

int64_t Parcel::readInt64() const {
    int64_t value = 0;
    return readInt64(&value) == NO_ERROR ? value : 0;
}

// A string is its length in UTF-16 units (-1 for null), then the units and a zero unit.
status_t Parcel::writeString16(const char16_t* str, size_t len) {
    if (str == nullptr) return writeInt32(-1);
    if (len >= size_t(std::numeric_limits<int32_t>::max()) / sizeof(char16_t)) return BAD_VALUE;
    status_t err = writeInt32(static_cast<int32_t>(len));
    if (err != NO_ERROR) return err;
    uint8_t* units = writeInplace((len + 1) * sizeof(char16_t));
    memcpy(units, str, len * sizeof(char16_t));
    memset(units + len * sizeof(char16_t), 0, sizeof(char16_t));
    return NO_ERROR;
}

status_t Parcel::writeString16(const String16& str) {
    return writeString16(str.string(), str.size());
}

const char16_t* Parcel::readString16Inplace(size_t* outLen) const {
    *outLen = 0;
    size_t start = mDataPos;
    int32_t len = 0;
    if (readInt32(&len) != NO_ERROR || len < 0) {
        mDataPos = start;
        return nullptr;
    }
    size_t bytes = (size_t(len) + 1) * sizeof(char16_t);
    const void* units = readInplace(bytes);
    char16_t end = 1;
    if (units != nullptr) memcpy(&end, static_cast<const char16_t*>(units) + len, sizeof(end));
    if (end != 0) {
        mDataPos = start;
        return nullptr;
    }
    *outLen = size_t(len);
    return static_cast<const char16_t*>(units);
}

status_t Parcel::readString16(String16* pArg) const {
    size_t start = mDataPos;
    int32_t len = 0;
    if (readInt32(&len) != NO_ERROR) return NOT_ENOUGH_DATA;
    mDataPos = start;
    if (len == -1) {
        readInt32(&len);
        *pArg = String16();
        return UNEXPECTED_NULL;
    }
    size_t units = 0;
    const char16_t* str = readString16Inplace(&units);
    if (str == nullptr) return len < 0 ? BAD_VALUE : NOT_ENOUGH_DATA;
    *pArg = String16(str, units);
    return NO_ERROR;
}

String16 Parcel::readString16() const {
    String16 str;
    readString16(&str);
    return str;
}

status_t Parcel::writeInterfaceToken(const String16& interface) {
    writeInt32(kStrictModePenaltyGather);
    writeInt32(kWorkSourceUnset);
    writeInt32(kTokenHeader);
    return writeString16(interface);
}

bool Parcel::enforceInterface(const String16& interface, IPCThreadState*) const {
    int32_t policy = 0, workSource = 0, header = 0;
    if (readInt32(&policy) != NO_ERROR || readInt32(&workSource) != NO_ERROR ||
        readInt32(&header) != NO_ERROR || header != kTokenHeader) {
        return false;
    }
    size_t len = 0;
    const char16_t* name = readString16Inplace(&len);
    if (name == nullptr) return false;
    // strzcmp16 alone takes a name that only adds zero units for the same name.
    return len == interface.size() &&
           strzcmp16(name, len, interface.string(), interface.size()) == 0;
}

bool Parcel::checkInterface(IBinder* binder) const {
    if (binder == nullptr) return false;
    return enforceInterface(binder->getInterfaceDescriptor());
}

}  // namespace android
