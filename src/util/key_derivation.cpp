/*
 * Fills buffers with random bytes, derives password hashes, compares them and wipes secrets, with
 * one implementation on Windows CNG and one on OpenSSL. Sizes are checked against the narrower
 * integer type of the system call before each cast, and failures come back as false, so the output
 * may be used only after true. On the OpenSSL side both calls go through libcrypto(), which loads
 * the library at first use.
 */
#include "util/key_derivation.h"

#include <climits>

#ifdef _WIN32
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <string.h>

#include <stdexcept>

#include "util/shared_library.h"
#endif

namespace veltrin::crypto {

#ifdef _WIN32

bool random_bytes(unsigned char* out, std::size_t count) {
  // Without the limit the cast could shorten the count, and the tail of the buffer would stay
  // unfilled while the call reports success.
  return count <= ULONG_MAX &&
         BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, static_cast<ULONG>(count),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool pbkdf2_sha256(const std::string& password, const std::string& salt, std::uint32_t iterations,
                   unsigned char* out, std::size_t out_size) {
  if (password.size() > ULONG_MAX || salt.size() > ULONG_MAX || out_size > ULONG_MAX) return false;
  BCRYPT_ALG_HANDLE hmac = nullptr;
  // PBKDF2 needs a keyed hash; the HMAC flag opens SHA-256 as one instead of as a plain digest.
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&hmac, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                  BCRYPT_ALG_HANDLE_HMAC_FLAG)))
    return false;
  // CNG takes non-const buffers but does not write them.
  auto* password_bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(password.data()));
  auto* salt_bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(salt.data()));
  NTSTATUS status = BCryptDeriveKeyPBKDF2(hmac, password_bytes, static_cast<ULONG>(password.size()),
                                          salt_bytes, static_cast<ULONG>(salt.size()), iterations,
                                          out, static_cast<ULONG>(out_size), 0);
  // The status is kept and judged only after closing, so the provider handle is released on
  // failure too.
  BCryptCloseAlgorithmProvider(hmac, 0);
  return BCRYPT_SUCCESS(status);
}

// An ordinary memset on a buffer that is not read again may be removed by the compiler; this call
// may not.
void wipe(unsigned char* data, std::size_t size) { SecureZeroMemory(data, size); }

#else

namespace {

// libcrypto is opened at the first hashing, not as the program starts, which
// took the loader time the window waited for (see util/curl_library.h).
struct Libcrypto {
  // decltype only takes the signatures from the OpenSSL headers; the functions are not called by
  // name, so these fields do not make the program link to libcrypto.
  decltype(&::RAND_bytes) rand_bytes;
  decltype(&::PKCS5_PBKDF2_HMAC) pbkdf2_hmac;
  decltype(&::EVP_sha256) sha256;
};

// Raises std::runtime_error when libcrypto cannot be opened; a later call tries again.
const Libcrypto& libcrypto() {
  // The language runs this initialiser once even when several threads arrive together. If it
  // throws, the static counts as not initialised, so the next call runs it again.
  static const Libcrypto loaded = [] {
    using shared_library::function;
    const std::string name = VELTRIN_CRYPTO_LIBRARY;
    const shared_library::Library& library = shared_library::open_for_good(name);
    return Libcrypto{function<decltype(Libcrypto::rand_bytes)>(library, name, "RAND_bytes"),
                     function<decltype(Libcrypto::pbkdf2_hmac)>(library, name, "PKCS5_PBKDF2_HMAC"),
                     function<decltype(Libcrypto::sha256)>(library, name, "EVP_sha256")};
  }();
  return loaded;
}

}  // namespace

bool random_bytes(unsigned char* out, std::size_t count) {
  try {
    // RAND_bytes reports success as exactly 1 and may return -1 on failure, so testing for nonzero
    // would accept an error.
    return count <= INT_MAX && libcrypto().rand_bytes(out, static_cast<int>(count)) == 1;
  } catch (const std::runtime_error&) {
    return false;
  }
}

bool pbkdf2_sha256(const std::string& password, const std::string& salt, std::uint32_t iterations,
                   unsigned char* out, std::size_t out_size) {
  // OpenSSL takes these as int, the iteration count included; a larger value would turn negative
  // or wrap in the casts below.
  if (password.size() > INT_MAX || salt.size() > INT_MAX || out_size > INT_MAX ||
      iterations > INT_MAX)
    return false;
  try {
    const Libcrypto& crypto = libcrypto();
    return crypto.pbkdf2_hmac(password.data(), static_cast<int>(password.size()),
                              reinterpret_cast<const unsigned char*>(salt.data()),
                              static_cast<int>(salt.size()), static_cast<int>(iterations),
                              crypto.sha256(), static_cast<int>(out_size), out) == 1;
  } catch (const std::runtime_error&) {
    return false;
  }
}

void wipe(unsigned char* data, std::size_t size) { explicit_bzero(data, size); }

#endif

bool equal_in_constant_time(const unsigned char* a, const unsigned char* b, std::size_t size) {
  unsigned char difference = 0;
  // Differing bits are gathered with OR and never cleared: 5A against 5B leaves 01, whatever the
  // later bytes are. Both arrays must hold `size` bytes; a size of 0 compares as equal.
  for (std::size_t i = 0; i < size; ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace veltrin::crypto
