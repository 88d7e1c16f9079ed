#include "core/db/sandbox/sandbox_password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

#include "core/db/driver/driver.h"

namespace veltrin::db {

namespace {

// Bounds what a tampered file can make a logon cost.
constexpr std::int64_t kMaxIterations = 10'000'000;

bool derive(const std::string& password, const std::string& salt, std::int64_t iterations,
            unsigned char (&out)[kPasswordHashBytes]) {
  if (iterations < 1 || iterations > kMaxIterations || password.size() > INT_MAX) return false;
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                           reinterpret_cast<const unsigned char*>(salt.data()),
                           static_cast<int>(salt.size()), static_cast<int>(iterations),
                           EVP_sha256(), sizeof out, out) == 1;
}

}  // namespace

PasswordHash hash_password(const std::string& password, std::int64_t iterations) {
  unsigned char salt[kPasswordSaltBytes];
  if (RAND_bytes(salt, sizeof salt) != 1)
    throw DatabaseError("ORA-00600: internal error code, arguments: [RAND_bytes failed]");
  PasswordHash result{
      std::string(reinterpret_cast<const char*>(salt), sizeof salt), {}, iterations};
  unsigned char hash[kPasswordHashBytes];
  if (!derive(password, result.salt, iterations, hash))
    throw DatabaseError("ORA-00600: internal error code, arguments: [PBKDF2 failed]");
  result.hash.assign(reinterpret_cast<const char*>(hash), sizeof hash);
  OPENSSL_cleanse(hash, sizeof hash);
  return result;
}

bool password_matches(const std::string& password, const PasswordHash& stored) {
  if (stored.salt.size() != kPasswordSaltBytes || stored.hash.size() != kPasswordHashBytes)
    return false;
  unsigned char hash[kPasswordHashBytes];
  bool matches = derive(password, stored.salt, stored.iterations, hash) &&
                 CRYPTO_memcmp(hash, stored.hash.data(), sizeof hash) == 0;
  OPENSSL_cleanse(hash, sizeof hash);
  return matches;
}

}  // namespace veltrin::db
