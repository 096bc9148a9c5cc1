/*
 * Computes SHA-1 digests as hexadecimal text and compares such texts. SecureHashHex feeds its
 * input to a fresh Sha1 through update, calls finish once and prints the five resulting words.
 * Sha1 holds back an incomplete block between updates, and finish pads that block in place, so an
 * object must not be used again after finish. HashEquals works on finished texts and does no
 * hashing.
 */
#include "common/SecureHash.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace varnel {
namespace {

class Sha1 {
 public:
  void update(std::string_view data) {
    totalBytes_ += data.size();
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    std::size_t left = data.size();
    // Between calls blockLength_ is 0 to 63. With 10 bytes waiting and 100 arriving, 54 complete
    // the block and the other 46 wait for the next call.
    if (blockLength_ > 0) {
      const std::size_t take = std::min(left, 64 - blockLength_);
      std::memcpy(block_.data() + blockLength_, p, take);
      blockLength_ += take;
      p += take;
      left -= take;
      if (blockLength_ < 64) return;
      processBlock(block_.data());
      blockLength_ = 0;
    }
    // Whole blocks straight from the input.
    for (; left >= 64; p += 64, left -= 64) processBlock(p);
    // The test also avoids a memcpy from the null pointer that an empty view may hold.
    if (left > 0) std::memcpy(block_.data(), p, left);
    blockLength_ = left;
  }

  std::array<uint32_t, 5> finish() {
    const uint64_t bitLength = totalBytes_ * 8;
    // There is always room for this byte, because update never leaves a full block behind.
    block_[blockLength_++] = 0x80;
    // The length needs the last 8 bytes. A 55-byte text reaches 56 here and fits in one block; a
    // 60-byte text reaches 61, so this block is closed and a second one takes the length.
    if (blockLength_ > 56) {
      while (blockLength_ < 64) block_[blockLength_++] = 0;
      processBlock(block_.data());
      blockLength_ = 0;
    }
    while (blockLength_ < 56) block_[blockLength_++] = 0;
    // The length goes in with its highest byte first and counts the message only, not the padding.
    for (int i = 7; i >= 0; --i) block_[blockLength_++] = static_cast<uint8_t>(bitLength >> (8 * i));
    processBlock(block_.data());
    return h_;
  }

 private:
  void processBlock(const uint8_t* block) {
    std::array<uint32_t, 80> w{};
    for (std::size_t i = 0; i < 16; ++i) {
      // Words are assembled highest byte first whatever the machine's byte order: 01 02 03 04
      // becomes 0x01020304.
      w[i] = static_cast<uint32_t>(block[4 * i]) << 24 | static_cast<uint32_t>(block[4 * i + 1]) << 16 |
             static_cast<uint32_t>(block[4 * i + 2]) << 8 | static_cast<uint32_t>(block[4 * i + 3]);
    }
    for (std::size_t i = 16; i < 80; ++i) {
      w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    const auto round = [&](uint32_t f, uint32_t k, uint32_t word) {
      // Computed before the shifts below, which overwrite the variables it uses; they run from e
      // back to a so that each old value is copied before it is replaced.
      const uint32_t temp = std::rotl(a, 5) + f + e + k + word;
      e = d;
      d = c;
      c = std::rotl(b, 30);
      b = a;
      a = temp;
    };
    for (std::size_t i = 0; i < 20; ++i) round((b & c) | (~b & d), 0x5A827999, w[i]);
    for (std::size_t i = 20; i < 40; ++i) round(b ^ c ^ d, 0x6ED9EBA1, w[i]);
    for (std::size_t i = 40; i < 60; ++i) round((b & c) | (b & d) | (c & d), 0x8F1BBCDC, w[i]);
    for (std::size_t i = 60; i < 80; ++i) round(b ^ c ^ d, 0xCA62C1D6, w[i]);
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
    // Starts at the top four bits and keeps leading zeros, so each word gives 8 digits.
    for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(word >> shift) & 0xF];
  }
  return out;
}

std::string HashPassword(std::string_view text) { return SecureHashHex(text); }

bool HashEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Gathers every differing bit instead of leaving at the first mismatch. The comparison is by
    // exact byte, so the same digest in lower case does not match.
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

}  // namespace varnel
