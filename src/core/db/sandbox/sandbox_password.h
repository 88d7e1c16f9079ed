#pragma once

// The owner's password as the sandbox file keeps it: a random salt and a
// PBKDF2-HMAC-SHA256 hash, never the password itself.

#include <cstddef>
#include <cstdint>
#include <string>

namespace veltrin::db {

// How many PBKDF2 rounds a new sandbox file gets: about 10 ms a logon;
// 100,000 made the tests, which open a connection each, five times slower.
// Each file stores its own count, so raising this leaves older files usable.
inline constexpr std::int64_t kPasswordIterations = 20'000;

inline constexpr std::size_t kPasswordSaltBytes = 16;
inline constexpr std::size_t kPasswordHashBytes = 32;

struct PasswordHash {
  std::string salt;  // kPasswordSaltBytes random bytes
  std::string hash;  // kPasswordHashBytes bytes
  std::int64_t iterations = 0;
};

// A fresh salt and the hash of `password` with `iterations` rounds.
// Raises DatabaseError (ORA-00600) when the system cannot supply random bytes
// or derive the hash.
PasswordHash hash_password(const std::string& password,
                           std::int64_t iterations = kPasswordIterations);

// True when `password` hashes to `stored.hash` under `stored.salt` and
// `stored.iterations`; compares in constant time. A malformed record (wrong
// sizes, an iteration count out of range) never matches.
bool password_matches(const std::string& password, const PasswordHash& stored);

}  // namespace veltrin::db
