// SPDX-License-Identifier: Apache-2.0
// SHA-256, for the dump's fingerprint of the key map file: the platform's libcrypto's.
#pragma once

#include <cstddef>

constexpr size_t SHA256_DIGEST_SIZE = 32;

void sha256_digest(const void* data, size_t size, unsigned char digest[SHA256_DIGEST_SIZE]);
