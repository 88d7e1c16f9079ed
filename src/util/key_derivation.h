#pragma once

// Password hashing primitives from the system's own cryptography: OpenSSL
// here, Windows CNG on Windows, so that no TLS library ships for Windows.

#include <cstddef>
#include <cstdint>
#include <string>

namespace veltrin::crypto {

// `count` random bytes from the system's secure generator, or false.
bool random_bytes(unsigned char* out, std::size_t count);

// PBKDF2-HMAC-SHA256 of `password` and `salt` with `iterations` rounds into
// `out` (`out_size` bytes); false when the system cannot derive it.
bool pbkdf2_sha256(const std::string& password, const std::string& salt, std::uint32_t iterations,
                   unsigned char* out, std::size_t out_size);

// Compares without stopping early, so the time says nothing of where they differ.
bool equal_in_constant_time(const unsigned char* a, const unsigned char* b, std::size_t size);

// Overwrites a secret in a way the compiler keeps.
void wipe(unsigned char* data, std::size_t size);

}  // namespace veltrin::crypto
