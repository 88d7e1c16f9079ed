/*
 * Provides random bytes, password key derivation, comparison and wiping, through CNG on Windows
 * and OpenSSL elsewhere. Both halves offer the same four functions, and each size is checked
 * against the narrower integer type of the system call before it is cast. The functions share no
 * state and can be called in any order.
 */
#include "util/key_derivation.h"

#include <climits>

#ifdef _WIN32
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#endif

namespace veltrin::crypto {

#ifdef _WIN32

bool random_bytes(unsigned char* out, std::size_t count) {
  return count <= ULONG_MAX &&
         BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, static_cast<ULONG>(count),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool pbkdf2_sha256(const std::string& password, const std::string& salt, std::uint32_t iterations,
                   unsigned char* out, std::size_t out_size) {
  // Casting a larger size to ULONG would drop its upper bits: 4294967297 would become 1 and only
  // one byte would be used.
  if (password.size() > ULONG_MAX || salt.size() > ULONG_MAX || out_size > ULONG_MAX) return false;
  BCRYPT_ALG_HANDLE hmac = nullptr;
  // The HMAC flag makes the provider keyed, as PBKDF2 needs; without it the algorithm is plain
  // SHA-256.
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&hmac, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                  BCRYPT_ALG_HANDLE_HMAC_FLAG)))
    return false;
  // CNG takes non-const buffers but does not write them.
  auto* password_bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(password.data()));
  auto* salt_bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(salt.data()));
  NTSTATUS status = BCryptDeriveKeyPBKDF2(hmac, password_bytes, static_cast<ULONG>(password.size()),
                                          salt_bytes, static_cast<ULONG>(salt.size()), iterations,
                                          out, static_cast<ULONG>(out_size), 0);
  BCryptCloseAlgorithmProvider(hmac, 0);
  return BCRYPT_SUCCESS(status);
}

bool equal_in_constant_time(const unsigned char* a, const unsigned char* b, std::size_t size) {
  unsigned char difference = 0;
  // Each differing bit is kept by the OR: 0x41 against 0x43 leaves 0x02, and no later byte can
  // clear it. The loop covers the full size whatever it finds.
  for (std::size_t i = 0; i < size; ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

void wipe(unsigned char* data, std::size_t size) { SecureZeroMemory(data, size); }

#else

bool random_bytes(unsigned char* out, std::size_t count) {
  return count <= INT_MAX && RAND_bytes(out, static_cast<int>(count)) == 1;
}

bool pbkdf2_sha256(const std::string& password, const std::string& salt, std::uint32_t iterations,
                   unsigned char* out, std::size_t out_size) {
  // OpenSSL takes the iteration count as an int too, so it has a bound here that the Windows
  // version does not need.
  if (password.size() > INT_MAX || salt.size() > INT_MAX || out_size > INT_MAX ||
      iterations > INT_MAX)
    return false;
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                           reinterpret_cast<const unsigned char*>(salt.data()),
                           static_cast<int>(salt.size()), static_cast<int>(iterations),
                           EVP_sha256(), static_cast<int>(out_size), out) == 1;
}

bool equal_in_constant_time(const unsigned char* a, const unsigned char* b, std::size_t size) {
  return CRYPTO_memcmp(a, b, size) == 0;
}

void wipe(unsigned char* data, std::size_t size) { OPENSSL_cleanse(data, size); }

#endif

}  // namespace veltrin::crypto
