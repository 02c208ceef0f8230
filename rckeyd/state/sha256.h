// SPDX-License-Identifier: Apache-2.0
// SHA-256 (FIPS 180-4), for the dump's fingerprint of the key map file: the box's platform
// offers no digest the daemon may link.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t SHA256_DIGEST_SIZE = 32;

struct Sha256 {
    uint32_t state[8];
    uint64_t length;  // bytes taken so far
    unsigned char block[64];
    size_t used;  // bytes waiting in block
};

void sha256_init(Sha256* s);
void sha256_update(Sha256* s, const void* data, size_t size);
void sha256_final(Sha256* s, unsigned char digest[SHA256_DIGEST_SIZE]);
