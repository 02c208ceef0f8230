// SPDX-License-Identifier: Apache-2.0
// OpenSSL 3 marks the digest's own functions deprecated in favour of its EVP interface, whose
// first call loads and initialises its providers: several million instructions at start-up for
// a few kilobytes hashed. BoringSSL, the box's libcrypto, keeps them as they are.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "state/sha256.h"

#include <openssl/sha.h>

static_assert(SHA256_DIGEST_SIZE == SHA256_DIGEST_LENGTH, "a digest's size");

void sha256_digest(const void* data, size_t size, unsigned char digest[SHA256_DIGEST_SIZE]) {
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, data, size);
    SHA256_Final(digest, &context);
}
