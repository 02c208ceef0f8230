// SPDX-License-Identifier: Apache-2.0
// Descriptors carried with a binder call, as the driver carries them on the box. A request
// whose parcel holds descriptor objects travels as a frame of its own kind, its payload led by
// the objects' offsets, and the descriptors ride with the frame's first bytes as SCM_RIGHTS:
//
//   RequestHeader {kObjectsRequestMagic, code, flags, size}
//   uint32 count, uint32 offsets[count], then the parcel's bytes (size counts all of it)
//
// The receiver takes count descriptors from those it received on the connection, in order, and
// puts each in the request parcel as an object of its own, which closes it with the parcel.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "transport.h"

namespace android {

class Parcel;

constexpr uint32_t kObjectsRequestMagic = B_PACK_CHARS('H', 'B', 'Q', 'F');
// Descriptors one request may carry, and that may wait on a connection for their frame.
constexpr size_t kMaxFrameFds = 16;

// Sends one request frame: a plain one when count is 0, else one with the objects at offsets
// whose descriptors are fds. False when the peer is gone.
bool transport_send_request(int fd, uint32_t code, uint32_t flags, const uint8_t* data, size_t size,
                            const uint32_t* offsets, const int* fds, size_t count);
// Whether the last request this thread sent was refused before any byte of it went out, the
// peer gone: then the peer read none of it.
bool transport_last_request_unsent();

// Whether the last call this thread made through IPCThreadState::transact lost its connection,
// which a service's own status, DEAD_OBJECT too, is not.
bool transport_last_call_lost();

// recv() without waiting that also takes descriptors sent along, appending them to fds (close-
// on-exec). -1 with EPROTO when the control data was cut short or more than kMaxFrameFds would
// wait on the connection.
ssize_t transport_recv_fds(int fd, void* buffer, size_t size, std::vector<int>* fds);

// The request parcel of a frame: its bytes as they came, and for a frame with objects each
// descriptor, taken from the front of fds, at its offset. False when the frame is malformed:
// the frame's descriptors are then closed.
bool transport_request_parcel(const RequestHeader& header, const uint8_t* payload,
                              std::vector<int>* fds, Parcel* data);

void transport_close_fds(std::vector<int>* fds);

}  // namespace android
