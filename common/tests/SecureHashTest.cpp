/*
 * Checks the SHA-1 helpers against well-known digests and against OpenSSL as an independent
 * reference. openSslHex builds the reference text, which the random, high-byte and password tests
 * compare with SecureHashHex and HashPassword. Digests are compared as exact text, so upper-case
 * hex is part of what callers may rely on.
 */
#include "common/SecureHash.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <random>

namespace varnel {
namespace {

std::string openSslHex(const std::string& text) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char b : digest) {
    // The high nibble comes first, so byte 0xA9 becomes "A9".
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

TEST(SecureHashTest, StandardVectors) {
  EXPECT_EQ(SecureHashHex(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  EXPECT_EQ(SecureHashHex("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(SecureHashHex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983E441C3BD26EBAAE4AA1F95129E5E54670F1");
  EXPECT_EQ(SecureHashHex(std::string(1000000, 'a')), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F");
}

TEST(SecureHashTest, MatchesOpenSslForEveryLengthUpTo300) {
  std::mt19937 rng(5);
  // These lengths cross the 64-byte SHA-1 block boundary several times, including the step from 55
  // to 56 bytes where the padding needs another block.
  for (std::size_t length = 0; length <= 300; ++length) {
    for (int round = 0; round < 3; ++round) {
      std::string text(length, '\0');
      for (char& c : text) c = static_cast<char>(rng());
      const std::string hex = SecureHashHex(text);
      ASSERT_EQ(hex, openSslHex(text)) << "length " << length;
      ASSERT_EQ(hex.size(), 40u);
    }
  }
}

TEST(SecureHashTest, HighBytesHashAsSingleBytes) {
  // Where char is signed these bytes are negative, and widening them with their sign would change
  // the digest.
  const std::string text = "\xE0\xFF\x80";
  EXPECT_EQ(SecureHashHex(text), openSslHex(text));
  EXPECT_EQ(HashPassword("\xC4\xE8"), openSslHex("\xC4\xE8"));
}

TEST(SecureHashTest, HashPasswordIsSecureHashHex) {
  EXPECT_EQ(HashPassword("secret"), SecureHashHex("secret"));
  // A login proof: the session key followed directly by the stored hash.
  const std::string stored = HashPassword("pw");
  EXPECT_EQ(HashPassword("KEY123" + stored), openSslHex("KEY123" + stored));
}

TEST(SecureHashTest, HashEquals) {
  EXPECT_TRUE(HashEquals("ABC", "ABC"));
  EXPECT_TRUE(HashEquals("", ""));
  EXPECT_FALSE(HashEquals("ABC", "ABD"));
  EXPECT_FALSE(HashEquals("ABC", "AB"));
  // Hex digests that differ only in letter case do not match.
  EXPECT_FALSE(HashEquals("abc", "ABC"));
}

}  // namespace
}  // namespace varnel
