// A binder request or reply: a flat buffer of little-endian 32-bit aligned values with a read
// position. Reads past the end yield NOT_ENOUGH_DATA (or a zero value from the forms without a
// status) and leave the position where it was.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <utils/Errors.h>
#include <utils/String16.h>

#include <vector>

namespace android {

class IBinder;
class IPCThreadState;

class Parcel {
  public:
    Parcel();
    ~Parcel();

    const uint8_t* data() const;
    size_t dataSize() const;
    size_t dataAvail() const;
    size_t dataPosition() const;
    size_t dataCapacity() const;

    // Replaces the contents with a copy of buffer and rewinds.
    status_t setData(const uint8_t* buffer, size_t len);
    status_t setDataSize(size_t size);
    void setDataPosition(size_t pos) const;
    void freeData();

    // The token that the receiving side checks with enforceInterface: the caller's policy
    // word, a header word and the interface name.
    status_t writeInterfaceToken(const String16& interface);
    bool enforceInterface(const String16& interface, IPCThreadState* threadState = nullptr) const;
    // True when the token names binder's own interface descriptor.
    bool checkInterface(IBinder* binder) const;

    status_t write(const void* data, size_t len);
    status_t writeInt32(int32_t value);
    status_t writeUint32(uint32_t value);
    status_t writeInt64(int64_t value);
    status_t writeString16(const String16& str);
    status_t writeString16(const char16_t* str, size_t len);

    status_t read(void* outData, size_t len) const;
    int32_t readInt32() const;
    status_t readInt32(int32_t* pArg) const;
    uint32_t readUint32() const;
    status_t readUint32(uint32_t* pArg) const;
    int64_t readInt64() const;
    status_t readInt64(int64_t* pArg) const;
    String16 readString16() const;
    status_t readString16(String16* pArg) const;
    // Points into the parcel; null (with *outLen 0) for a null or malformed string.
    const char16_t* readString16Inplace(size_t* outLen) const;

    status_t errorCheck() const;

  private:
    Parcel(const Parcel&) = delete;
    Parcel& operator=(const Parcel&) = delete;

    // Room for len bytes at the position, zero-padded to a whole word; the position moves on.
    uint8_t* writeInplace(size_t len);
    status_t writeAligned(const void* value, size_t len);
    status_t readAligned(void* value, size_t len) const;
    const void* readInplace(size_t len) const;

    std::vector<uint8_t> mData;
    mutable size_t mDataPos;
    status_t mError;
};

}  // namespace android
