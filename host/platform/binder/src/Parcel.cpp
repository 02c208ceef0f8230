// SPDX-License-Identifier: Apache-2.0
// The host Parcel: a flat buffer of little-endian values, each padded to a whole 32-bit word,
// with a read position. Reads past the end yield NOT_ENOUGH_DATA (or a zero value from the
// forms without a status) and leave the position where it was. File descriptors travel as
// objects whose offsets the parcel records; only those offsets read back as descriptors.
#include <linux/ioctl.h>
#include <linux/types.h>

// The driver's object layout, in the namespace where the platform's Parcel.h declares it.
namespace android {
#include <linux/android/binder.h>
}  // namespace android

#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <utils/Unicode.h>

#include <limits>

namespace android {

namespace {

// Words of the interface token ahead of the name.
constexpr int32_t kStrictModePenaltyGather = 1 << 22;
constexpr int32_t kWorkSourceUnset = -1;
constexpr int32_t kTokenHeader = B_PACK_CHARS('S', 'Y', 'S', 'T');

// Nothing larger is written or read: sizes travel as int32.
constexpr size_t kMaxSize = size_t(std::numeric_limits<int32_t>::max());

// Rounds up to the next multiple of four: 0 stays 0, 5 becomes 8, 8 stays 8. Callers first check
// len against kMaxSize, so adding 3 cannot wrap.
constexpr size_t pad4(size_t len) { return (len + 3) & ~size_t(3); }

// Objects sit at word boundaries, short of their own alignment: always copied out.
flat_binder_object object_at(const void* at) {
    flat_binder_object obj;
    memcpy(&obj, at, sizeof(obj));
    return obj;
}

flat_binder_object object_at(const uint8_t* data, binder_size_t offset) {
    return object_at(data + offset);
}

// Closes the descriptor of an object the parcel owns.
void release_object(const flat_binder_object& obj) {
    // A nonzero cookie marks a descriptor the parcel owns; with cookie 0 it stays the caller's to
    // close.
    if (obj.hdr.type == BINDER_TYPE_FD && obj.cookie != 0) close(int(obj.handle));
}

}  // namespace

// Overwrites the pointers without freeing them, so it may run only on a new parcel or right after
// freeDataNoInit.
void Parcel::initState() {
    mError = NO_ERROR;
    mData = nullptr;
    mDataSize = 0;
    mDataCapacity = 0;
    mDataPos = 0;
    mObjects = nullptr;
    mObjectsSize = 0;
    mObjectsCapacity = 0;
    mNextObjectHint = 0;
    mObjectsSorted = true;
    mRequestHeaderPresent = false;
    mWorkSourceRequestHeaderPosition = 0;
    mFdsKnown = true;
    mHasFds = false;
    mAllowFds = true;
    mOwner = nullptr;
    mOwnerCookie = nullptr;
}

// Must run while mData still holds the old bytes, because the offsets lead to the descriptors only
// through them. The offset array keeps its capacity for reuse.
void Parcel::releaseObjects() {
    for (size_t i = 0; i < mObjectsSize; i++) release_object(object_at(mData, mObjects[i]));
    mObjectsSize = 0;
    mHasFds = false;
}

// Leaves mData and mObjects dangling: the parcel must end here or go through initState next, as
// freeData does.
void Parcel::freeDataNoInit() {
    releaseObjects();
    free(mData);
    free(mObjects);
}

Parcel::Parcel() { initState(); }
Parcel::~Parcel() { freeDataNoInit(); }

void Parcel::freeData() {
    freeDataNoInit();
    initState();
}

const uint8_t* Parcel::data() const { return mData; }
size_t Parcel::dataSize() const { return mDataSize; }
// setDataPosition can put the position past the end, where the plain difference would wrap to a
// huge size.
size_t Parcel::dataAvail() const { return mDataPos < mDataSize ? mDataSize - mDataPos : 0; }
size_t Parcel::dataPosition() const { return mDataPos; }
size_t Parcel::dataCapacity() const { return mDataCapacity; }
size_t Parcel::objectsCount() const { return mObjectsSize; }
bool Parcel::hasFileDescriptors() const { return mHasFds; }
status_t Parcel::errorCheck() const { return mError; }
void Parcel::setError(status_t err) { mError = err; }

// Room for at least len bytes in all; new bytes are zero.
status_t Parcel::growData(size_t len) {
    if (len > kMaxSize) return BAD_VALUE;
    // The null test makes even a length of 0 allocate on an empty parcel, so setData has a real
    // pointer to clear from.
    if (len <= mDataCapacity && mData != nullptr) return NO_ERROR;
    // Grows by half to keep repeated small writes from reallocating each time: 100 gives 150,
    // while 10 gives 15 and is raised to 64. From two thirds of kMaxSize on it takes kMaxSize
    // itself, so the sum cannot pass the limit.
    size_t capacity = len < kMaxSize / 3 * 2 ? len + len / 2 : kMaxSize;
    if (capacity < 64) capacity = 64;
    // The result goes to a local first: when realloc fails, mData still owns the old block and the
    // parcel is unchanged.
    uint8_t* data = static_cast<uint8_t*>(realloc(mData, capacity));
    if (data == nullptr) return NO_MEMORY;
    memset(data + mDataCapacity, 0, capacity - mDataCapacity);
    mData = data;
    mDataCapacity = capacity;
    return NO_ERROR;
}

// The data end moves to desired; objects beyond it go.
status_t Parcel::continueWrite(size_t desired) {
    status_t err = growData(desired);
    if (err != NO_ERROR) return err;
    if (desired < mDataSize) {
        size_t kept = 0;
        // Worked out afresh from the objects that stay, since the cut may remove the last
        // descriptor.
        mHasFds = false;
        for (size_t i = 0; i < mObjectsSize; i++) {
            // An object stays only if it fits whole: where one takes 24 bytes, the object at
            // offset 8 survives a cut to 32 but not to 31. Compacting in place works because kept
            // does not overtake i.
            if (mObjects[i] + sizeof(flat_binder_object) <= desired) {
                mObjects[kept++] = mObjects[i];
                if (object_at(mData, mObjects[i]).hdr.type == BINDER_TYPE_FD) mHasFds = true;
            } else {
                release_object(object_at(mData, mObjects[i]));
            }
        }
        mObjectsSize = kept;
        // Clears the cut bytes so that extending the parcel again shows zeros, not old values or
        // closed descriptors.
        memset(mData + desired, 0, mDataSize - desired);
    }
    mDataSize = desired;
    if (mDataPos > desired) mDataPos = desired;
    return NO_ERROR;
}

status_t Parcel::setDataSize(size_t size) {
    if (size > kMaxSize) return BAD_VALUE;
    return continueWrite(size);
}

// Takes any position unchecked; the reads and writeInplace do the bounds checks when the position
// is used.
void Parcel::setDataPosition(size_t pos) const { mDataPos = pos; }

// Only ever enlarges: a size below the present capacity succeeds and changes nothing.
status_t Parcel::setDataCapacity(size_t size) { return growData(size); }

// Copies the bytes in and records no objects, so nothing in them can be read back as a descriptor.
// If growing fails, the parcel is left empty, its old objects already released.
status_t Parcel::setData(const uint8_t* buffer, size_t len) {
    if (len > kMaxSize || (buffer == nullptr && len != 0)) return BAD_VALUE;
    releaseObjects();
    mDataSize = 0;
    mDataPos = 0;
    status_t err = growData(len);
    if (err != NO_ERROR) return err;
    if (len != 0) memcpy(mData, buffer, len);
    memset(mData + len, 0, mDataCapacity - len);
    mDataSize = len;
    mError = NO_ERROR;
    return NO_ERROR;
}

// A write inside the existing data moves only the position; the size changes once the position
// passes the end.
status_t Parcel::finishWrite(size_t len) {
    mDataPos += len;
    if (mDataPos > mDataSize) mDataSize = mDataPos;
    return NO_ERROR;
}

// Reserves padded room at the position and returns it for the caller to fill. With position 8 and
// len 5, bytes 13 to 15 are zeroed and the position becomes 16. The pointer holds only until the
// buffer next grows, since realloc may move it.
void* Parcel::writeInplace(size_t len) {
    if (len > kMaxSize) return nullptr;
    size_t padded = pad4(len);
    // Compares with the room left rather than adding first, so the sum cannot wrap; the first test
    // keeps the subtraction from doing so.
    if (mDataPos > kMaxSize || padded > kMaxSize - mDataPos) return nullptr;
    if (growData(mDataPos + padded) != NO_ERROR) return nullptr;
    // A position set beyond the end leaves a gap of zeros.
    if (mDataPos > mDataSize) memset(mData + mDataSize, 0, mDataPos - mDataSize);
    uint8_t* p = mData + mDataPos;
    memset(p + len, 0, padded - len);
    finishWrite(padded);
    return p;
}

status_t Parcel::write(const void* data, size_t len) {
    if (len > kMaxSize) return BAD_VALUE;
    void* p = writeInplace(len);
    if (p == nullptr) return NO_MEMORY;
    if (len != 0) memcpy(p, data, len);
    return NO_ERROR;
}

template <class T>
status_t Parcel::writeAligned(T val) {
    static_assert(sizeof(T) % 4 == 0, "whole words only");
    return write(&val, sizeof(val));
}

status_t Parcel::writeInt32(int32_t val) { return writeAligned(val); }
status_t Parcel::writeUint32(uint32_t val) { return writeAligned(val); }
status_t Parcel::writeInt64(int64_t val) { return writeAligned(val); }
status_t Parcel::writeUint64(uint64_t val) { return writeAligned(val); }

// Returns a pointer into the parcel's own buffer and steps over the padding too: reading 6 bytes
// moves the position by 8. Null means failure.
const void* Parcel::readInplace(size_t len) const {
    if (len > kMaxSize) return nullptr;
    size_t padded = pad4(len);
    if (mDataPos > mDataSize || padded > mDataSize - mDataPos) return nullptr;
    static const uint8_t nothing = 0;
    // A read of no bytes succeeds even when mData is null, so it needs some non-null address to
    // return.
    if (padded == 0) return &nothing;
    const void* p = mData + mDataPos;
    mDataPos += padded;
    return p;
}

status_t Parcel::read(void* outData, size_t len) const {
    if (len > kMaxSize) return BAD_VALUE;
    const void* p = readInplace(len);
    if (p == nullptr) return NOT_ENOUGH_DATA;
    if (len != 0) memcpy(outData, p, len);
    return NO_ERROR;
}

template <class T>
status_t Parcel::readAligned(T* pArg) const {
    static_assert(sizeof(T) % 4 == 0, "whole words only");
    return read(pArg, sizeof(*pArg));
}

template <class T>
T Parcel::readAligned() const {
    // A failed read and a stored zero look the same here; callers that must tell them apart use
    // the form with a status.
    T value = 0;
    return readAligned(&value) == NO_ERROR ? value : 0;
}

status_t Parcel::readInt32(int32_t* pArg) const { return readAligned(pArg); }
status_t Parcel::readUint32(uint32_t* pArg) const { return readAligned(pArg); }
status_t Parcel::readInt64(int64_t* pArg) const { return readAligned(pArg); }
status_t Parcel::readUint64(uint64_t* pArg) const { return readAligned(pArg); }
int32_t Parcel::readInt32() const { return readAligned<int32_t>(); }
uint32_t Parcel::readUint32() const { return readAligned<uint32_t>(); }
int64_t Parcel::readInt64() const { return readAligned<int64_t>(); }
uint64_t Parcel::readUint64() const { return readAligned<uint64_t>(); }

// A string is its length in UTF-16 units (-1 for null), then the units and a zero unit.
status_t Parcel::writeString16(const char16_t* str, size_t len) {
    if (str == nullptr) return writeInt32(-1);
    // Keeps (len + 1) * 2 within kMaxSize, so neither the product nor the int32 length can
    // overflow.
    if (len >= kMaxSize / sizeof(char16_t)) return BAD_VALUE;
    status_t err = writeInt32(static_cast<int32_t>(len));
    if (err != NO_ERROR) return err;
    void* units = writeInplace((len + 1) * sizeof(char16_t));
    if (units == nullptr) return NO_MEMORY;
    memcpy(units, str, len * sizeof(char16_t));
    memset(static_cast<char16_t*>(units) + len, 0, sizeof(char16_t));
    return NO_ERROR;
}

status_t Parcel::writeString16(const String16& str) {
    return writeString16(str.string(), str.size());
}

// The returned units lie in the parcel's buffer and are not copied. Every failure, a null string
// included, puts the position back to the length word and leaves outLen at 0.
const char16_t* Parcel::readString16Inplace(size_t* outLen) const {
    *outLen = 0;
    size_t start = mDataPos;
    int32_t len = 0;
    if (readInt32(&len) != NO_ERROR || len < 0) {
        mDataPos = start;
        return nullptr;
    }
    // Bounded by the units left before any size is computed, so that no product can wrap
    // where size_t has 32 bits.
    size_t units = dataAvail() / sizeof(char16_t);
    // Equality fails too, because the zero unit needs room: length 3 with 6 bytes left has 3 units
    // but needs 4.
    if (size_t(len) >= units) {
        mDataPos = start;
        return nullptr;
    }
    const char16_t* str =
        static_cast<const char16_t*>(readInplace((size_t(len) + 1) * sizeof(char16_t)));
    // Starts nonzero so that a failed readInplace takes the same way out as a string without its
    // closing zero unit.
    char16_t end = 1;
    if (str != nullptr) memcpy(&end, str + len, sizeof(end));
    if (end != 0) {
        mDataPos = start;
        return nullptr;
    }
    *outLen = size_t(len);
    return str;
}

// Reads the length once by itself to tell a null string (-1) from a bad length, then rewinds and
// lets readString16Inplace do the checked read. After a null string the position stays behind its
// length word.
status_t Parcel::readString16(String16* pArg) const {
    size_t start = mDataPos;
    int32_t len = 0;
    if (readInt32(&len) != NO_ERROR) return NOT_ENOUGH_DATA;
    if (len == -1) {
        *pArg = String16();
        return UNEXPECTED_NULL;
    }
    mDataPos = start;
    size_t units = 0;
    const char16_t* str = readString16Inplace(&units);
    if (str == nullptr) return len < 0 ? BAD_VALUE : NOT_ENOUGH_DATA;
    *pArg = String16(str, units);
    return NO_ERROR;
}

String16 Parcel::readString16() const {
    String16 str;
    // The status is dropped: a null string and a failed read both come back as an empty string.
    readString16(&str);
    return str;
}

// The order of these words must match what enforceInterface reads back.
status_t Parcel::writeInterfaceToken(const String16& interface) {
    writeInt32(kStrictModePenaltyGather);
    writeInt32(kWorkSourceUnset);
    writeInt32(kTokenHeader);
    return writeString16(interface);
}

// The first two words are read only to step over them; the header and the name decide. On success
// the position is at the first argument after the token, while a refusal does not rewind.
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

// The checks and the growth of the offset array come before any data is written, so a refused
// object leaves contents and position as they were.
status_t Parcel::writeObject(const flat_binder_object& val, bool) {
    if (val.hdr.type == BINDER_TYPE_FD && !mAllowFds) return FDS_NOT_ALLOWED;
    if (mDataPos % 4 != 0) return BAD_VALUE;
    // Objects are kept in the order of their offsets; one written over another replaces it.
    size_t at = 0;
    while (at < mObjectsSize && mObjects[at] < mDataPos) at++;
    bool replace = at < mObjectsSize && mObjects[at] == mDataPos;
    // Objects may touch but not overlap: after a 24-byte object at 0, positions 4 to 20 are
    // refused and 24 is accepted. The next test does the same for the following object, skipping
    // the one being replaced.
    if (at > 0 && mObjects[at - 1] + sizeof(val) > mDataPos) return BAD_VALUE;
    if (at + (replace ? 1 : 0) < mObjectsSize &&
        mDataPos + sizeof(val) > mObjects[at + (replace ? 1 : 0)]) {
        return BAD_VALUE;
    }
    if (!replace && mObjectsSize == mObjectsCapacity) {
        size_t capacity = mObjectsCapacity == 0 ? 4 : mObjectsCapacity * 2;
        void* objects = realloc(mObjects, capacity * sizeof(binder_size_t));
        if (objects == nullptr) return NO_MEMORY;
        mObjects = static_cast<binder_size_t*>(objects);
        mObjectsCapacity = capacity;
    }
    // Saved first, because writeInplace moves mDataPos past the object.
    size_t offset = mDataPos;
    void* p = writeInplace(sizeof(val));
    if (p == nullptr) return NO_MEMORY;
    if (replace) {
        // The old object is released only once the room is certain, and before the copy below
        // overwrites the descriptor number it holds.
        release_object(object_at(mData, offset));
    } else {
        // Shifts the later offsets up to keep the order: with objects at 0 and 48, one written at
        // 24 gives 0, 24, 48.
        memmove(mObjects + at + 1, mObjects + at, (mObjectsSize - at) * sizeof(binder_size_t));
        mObjects[at] = offset;
        mObjectsSize++;
    }
    memcpy(p, &val, sizeof(val));
    if (val.hdr.type == BINDER_TYPE_FD) mHasFds = true;
    return NO_ERROR;
}

// Matches the position against the recorded offsets, so bytes that merely look like an object give
// null and do not move the position. The result may lie short of its alignment; readFileDescriptor
// copies it out before use.
const flat_binder_object* Parcel::readObject(bool) const {
    for (size_t i = 0; i < mObjectsSize; i++) {
        if (mObjects[i] != mDataPos) continue;
        if (mDataPos + sizeof(flat_binder_object) > mDataSize) return nullptr;
        const void* obj = mData + mDataPos;
        mDataPos += sizeof(flat_binder_object);
        return static_cast<const flat_binder_object*>(obj);
    }
    return nullptr;
}

// With takeOwnership the parcel closes fd when the object is released, but only if this succeeds;
// after an error fd is still the caller's.
status_t Parcel::writeFileDescriptor(int fd, bool takeOwnership) {
    flat_binder_object obj = {};
    obj.hdr.type = BINDER_TYPE_FD;
    obj.flags = 0x7f | FLAT_BINDER_FLAG_ACCEPTS_FDS;
    obj.handle = uint32_t(fd);
    obj.cookie = takeOwnership ? 1 : 0;
    return writeObject(obj, true);
}

status_t Parcel::writeDupFileDescriptor(int fd) {
    int dup = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return -errno;
    status_t err = writeFileDescriptor(dup, true);
    // The failed write recorded no object, so nothing else would close the duplicate.
    if (err != NO_ERROR) close(dup);
    return err;
}

uintptr_t Parcel::ipcData() const { return reinterpret_cast<uintptr_t>(mData); }
size_t Parcel::ipcDataSize() const { return mDataSize; }
uintptr_t Parcel::ipcObjects() const { return reinterpret_cast<uintptr_t>(mObjects); }
size_t Parcel::ipcObjectsCount() const { return mObjectsSize; }

// The number is not duplicated: a descriptor the parcel owns is closed with it, so a caller who
// needs it longer must duplicate it. Errors are negative and cannot be mistaken for a descriptor.
int Parcel::readFileDescriptor() const {
    const flat_binder_object* at = readObject(true);
    if (at == nullptr) return BAD_TYPE;
    flat_binder_object obj = object_at(at);
    if (obj.hdr.type != BINDER_TYPE_FD) return BAD_TYPE;
    return int(obj.handle);
}

}  // namespace android
