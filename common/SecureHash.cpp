#include "common/SecureHash.h"

#include <array>
#include <bit>
#include <cstdint>

namespace varnel {
namespace {

class Sha1 {
 public:
  void update(std::string_view data) {
    for (const char c : data) {
      block_[blockLength_++] = static_cast<uint8_t>(c);
      if (blockLength_ == 64) {
        processBlock();
        blockLength_ = 0;
      }
    }
    totalBytes_ += data.size();
  }

  std::array<uint32_t, 5> finish() {
    const uint64_t bitLength = totalBytes_ * 8;
    block_[blockLength_++] = 0x80;
    if (blockLength_ > 56) {
      while (blockLength_ < 64) block_[blockLength_++] = 0;
      processBlock();
      blockLength_ = 0;
    }
    while (blockLength_ < 56) block_[blockLength_++] = 0;
    for (int i = 7; i >= 0; --i) block_[blockLength_++] = static_cast<uint8_t>(bitLength >> (8 * i));
    processBlock();
    return h_;
  }

 private:
  void processBlock() {
    std::array<uint32_t, 80> w{};
    for (std::size_t i = 0; i < 16; ++i) {
      w[i] = static_cast<uint32_t>(block_[4 * i]) << 24 | static_cast<uint32_t>(block_[4 * i + 1]) << 16 |
             static_cast<uint32_t>(block_[4 * i + 2]) << 8 | static_cast<uint32_t>(block_[4 * i + 3]);
    }
    for (std::size_t i = 16; i < 80; ++i) {
      w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (std::size_t i = 0; i < 80; ++i) {
      uint32_t f = 0;
      uint32_t k = 0;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      const uint32_t temp = std::rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = std::rotl(b, 30);
      b = a;
      a = temp;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
  }

  std::array<uint32_t, 5> h_{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::array<uint8_t, 64> block_{};
  std::size_t blockLength_ = 0;
  uint64_t totalBytes_ = 0;
};

}  // namespace

std::string SecureHashHex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  Sha1 sha;
  sha.update(text);
  std::string out;
  out.reserve(40);
  for (const uint32_t word : sha.finish()) {
    for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(word >> shift) & 0xF];
  }
  return out;
}

std::string HashPassword(std::string_view text) { return SecureHashHex(text); }

bool HashEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

}  // namespace varnel
