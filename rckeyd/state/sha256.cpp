// SPDX-License-Identifier: Apache-2.0
#include "state/sha256.h"

#include <openssl/sha.h>

static_assert(SHA256_DIGEST_SIZE == SHA256_DIGEST_LENGTH, "a digest's size");

void sha256_digest(const void* data, size_t size, unsigned char digest[SHA256_DIGEST_SIZE]) {
    SHA256(static_cast<const unsigned char*>(data), size, digest);
}
