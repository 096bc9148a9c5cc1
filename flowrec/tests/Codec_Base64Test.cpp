#include "flowrec/Codec_Base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

namespace varnel {
namespace {

TEST(Codec_Base64Test, EncodesKnownValues) {
  struct Case {
    std::string in, out;
  } cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"user:pass", "dXNlcjpwYXNz"}};
  for (const auto& c : cases) {
    std::string out = "junk";
    EXPECT_EQ(Codec_Base64::Encode(c.in, out), 0);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(Codec_Base64Test, BreaksLinesAfter76Characters) {
  std::string out;
  Codec_Base64::Encode(std::string(57, 'x'), out);
  EXPECT_EQ(out.size(), 76u);
  EXPECT_EQ(out.find('\r'), std::string::npos);
  Codec_Base64::Encode(std::string(58, 'x'), out);
  ASSERT_EQ(out.size(), 82u);
  EXPECT_EQ(out.substr(76, 2), "\r\n");
  Codec_Base64::Encode(std::string(114, 'x'), out);
  EXPECT_EQ(out.size(), 154u);  // two full lines, no trailing CR LF
  EXPECT_NE(out.back(), '\n');
}

// OpenSSL's EVP encoder writes the same alphabet; line breaks differ, so
// compare with them taken out, over random inputs of every small length.
TEST(Codec_Base64Test, MatchesOpenSslAndRoundTrips) {
  std::mt19937 rng(7);
  for (size_t n = 0; n < 300; ++n) {
    std::string in(n, '\0');
    for (char& c : in) c = static_cast<char>(rng());
    std::string encoded;
    Codec_Base64::Encode(in, encoded);
    std::string flat;
    for (char c : encoded) {
      if (c != '\r' && c != '\n') flat += c;
    }
    std::string ref(4 * ((n + 2) / 3) + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(ref.data()),
                                    reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(n));
    ref.resize(static_cast<size_t>(len));
    ASSERT_EQ(flat, ref) << n;
    std::string decoded;
    ASSERT_EQ(Codec_Base64::Decode(encoded, decoded), 0) << n;
    if (encoded.size() >= 4) {
      EXPECT_EQ(decoded, in) << n;
    }
  }
}

TEST(Codec_Base64Test, DecodesWithTheRulesForShortAndBadInput) {
  struct Case {
    std::string in;
    int32_t result;
    std::string out;
  } cases[] = {
      {"YWI=", 0, "ab"},
      {"YQ==", 0, "a"},
      {"YWJj", 0, "abc"},
      {"YW\r\nJj", 0, "abc"},
      {"YWJ", 0, ""},                               // shorter than four characters
      {"YWJjZ", 1, ""},                             // one value left over
      {"YW Jj", 1, ""},                             // space
      {"YW\tJj", 1, ""},                            // tab
      {"\r\n\r\nYW", 0, ""},                        // no complete group
      {"YQ==YWJj", 0, std::string("a\0\0abc", 6)},  // a pad inside counts as zero bits
  };
  for (const auto& c : cases) {
    std::string out = "junk";
    EXPECT_EQ(Codec_Base64::Decode(c.in, out), c.result) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
}

}  // namespace
}  // namespace varnel
