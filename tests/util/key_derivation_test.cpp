// The password hashing primitives against published PBKDF2-HMAC-SHA256
// vectors, so that each platform's implementation is held to the same answers.

#include "util/key_derivation.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrin::crypto {
namespace {

// Derives `length` bytes and returns them as twice as many lower-case hex digits. A failed
// derivation is recorded with EXPECT, since ASSERT needs a function that returns void; the
// comparison in the caller still runs.
std::string pbkdf2_hex(const std::string& password, const std::string& salt,
                       std::uint32_t iterations, std::size_t length) {
  std::vector<unsigned char> out(length);
  EXPECT_TRUE(pbkdf2_sha256(password, salt, iterations, out.data(), out.size()));
  std::string hex;
  for (unsigned char byte : out) hex += fmt::format("{:02x}", byte);
  return hex;
}

TEST(KeyDerivationTest, Pbkdf2Sha256GivesThePublishedVectors) {
  struct Case {
    std::string password, salt;
    std::uint32_t iterations;
    std::string hex;
  };
  // The explicit lengths 9 and 5 keep the zero bytes inside the last password and salt; without
  // them both would end at the first zero.
  const std::vector<Case> cases = {
      {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
      {"password", "salt", 4096,
       "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
       "89b69d0516f829893c696226650a8687"},
  };
  // Two hex digits make a byte, so the vector itself sets the length asked for: 64 digits ask for
  // 32 bytes, and 80 ask for 40, which is more than one SHA-256 block yields.
  for (const Case& c : cases)
    EXPECT_EQ(pbkdf2_hex(c.password, c.salt, c.iterations, c.hex.size() / 2), c.hex)
        << c.password.size() << "-byte password, " << c.iterations << " rounds";
}

TEST(KeyDerivationTest, RandomBytesDifferFromCallToCall) {
  // Both start as zeros, so a call that reported success but wrote nothing would leave them equal
  // and fail the test.
  unsigned char first[16] = {}, second[16] = {};
  ASSERT_TRUE(random_bytes(first, sizeof first));
  ASSERT_TRUE(random_bytes(second, sizeof second));
  EXPECT_FALSE(equal_in_constant_time(first, second, sizeof first));
}

TEST(KeyDerivationTest, ConstantTimeComparisonSeesADifferenceAnywhere) {
  const unsigned char base[4] = {1, 2, 3, 4};
  for (std::size_t at = 0; at < sizeof base; ++at) {
    unsigned char other[4] = {1, 2, 3, 4};
    EXPECT_TRUE(equal_in_constant_time(base, other, sizeof base));
    // Flips one bit of one byte, so 1 becomes 129 in the first round; each position gets its turn.
    other[at] ^= 0x80;
    EXPECT_FALSE(equal_in_constant_time(base, other, sizeof base)) << "byte " << at;
  }
}

}  // namespace
}  // namespace veltrin::crypto
