/*
 * Turns a password into a salted PBKDF2 hash and checks a password against a stored one. Both
 * paths derive through the same helper, so a record made with an iteration count outside its
 * limits is refused at creation as well as at logon.
 */
#include "core/db/sandbox/sandbox_password.h"

#include "core/db/driver/driver.h"
#include "util/key_derivation.h"

namespace veltrin::db {

namespace {

// Bounds what a tampered file can make a logon cost.
constexpr std::int64_t kMaxIterations = 10'000'000;

bool derive(const std::string& password, const std::string& salt, std::int64_t iterations,
            unsigned char (&out)[kPasswordHashBytes]) {
  // The range is tested before the cast to 32 bits, which would turn 4,294,967,297 into 1.
  if (iterations < 1 || iterations > kMaxIterations) return false;
  return crypto::pbkdf2_sha256(password, salt, static_cast<std::uint32_t>(iterations), out,
                               sizeof out);
}

}  // namespace

PasswordHash hash_password(const std::string& password, std::int64_t iterations) {
  unsigned char salt[kPasswordSaltBytes];
  if (!crypto::random_bytes(salt, sizeof salt))
    throw DatabaseError("ORA-00600: internal error code, arguments: [random bytes failed]");
  // Salt and hash are raw bytes and may contain zeros, so the strings are built with explicit
  // sizes.
  PasswordHash result{
      std::string(reinterpret_cast<const char*>(salt), sizeof salt), {}, iterations};
  unsigned char hash[kPasswordHashBytes];
  if (!derive(password, result.salt, iterations, hash))
    throw DatabaseError("ORA-00600: internal error code, arguments: [PBKDF2 failed]");
  result.hash.assign(reinterpret_cast<const char*>(hash), sizeof hash);
  crypto::wipe(hash, sizeof hash);
  return result;
}

bool password_matches(const std::string& password, const PasswordHash& stored) {
  // The comparison below reads kPasswordHashBytes from the stored hash, so a shorter one must be
  // turned away first.
  if (stored.salt.size() != kPasswordSaltBytes || stored.hash.size() != kPasswordHashBytes)
    return false;
  unsigned char hash[kPasswordHashBytes];
  // The && keeps `hash` from being compared when the derivation failed and left it without a
  // result.
  bool matches = derive(password, stored.salt, stored.iterations, hash) &&
                 crypto::equal_in_constant_time(
                     hash, reinterpret_cast<const unsigned char*>(stored.hash.data()),
                     sizeof hash);
  crypto::wipe(hash, sizeof hash);
  return matches;
}

}  // namespace veltrin::db
