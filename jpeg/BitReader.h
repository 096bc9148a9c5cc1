#pragma once

// Reads the entropy-coded segment MSB first. Bytes FF 00 stand for FF; FF
// followed by anything else is a marker where reading stops (the position
// stays on the FF), as does an FF that is the last byte. A step that needs
// more bits than remain raises the error flag (223) and takes the value 0.
//
// Bits are held left-aligned in a 64-bit accumulator and loaded eagerly; the
// decoded values are the same as with a reader that loads byte by byte on
// demand, because loading stops at the same places.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "jpeg/HuffmanTable.h"

namespace varnel::jaydec {

constexpr std::uint8_t kErrorDataEnd = 223;

// Everything inlines into the decoding loops, which keep a local copy of the
// reader so its state lives in registers.
#define JAYDEC_INLINE inline __attribute__((always_inline))

class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t length, std::size_t position)
      : data_(data), length_(length), pos_(position > length ? length : position) {}

  std::size_t position() const { return pos_; }
  int bitCount() const { return nbits_; }
  std::uint8_t error() const { return error_; }
  void setError(std::uint8_t e) { error_ = e; }

  // Empties the accumulator and steps over the RSTn marker that ends a
  // restart interval (its code is not checked).
  JAYDEC_INLINE void restart() {
    acc_ = 0;
    nbits_ = 0;
    pos_ = pos_ + 2 > length_ ? length_ : pos_ + 2;
  }

  JAYDEC_INLINE void refill() {
    while (nbits_ <= 56) {
      if (pos_ + 8 <= length_) {
        std::uint64_t w;
        std::memcpy(&w, data_ + pos_, 8);
        w = __builtin_bswap64(w);
        const int take = (64 - nbits_) >> 3;  // whole bytes that fit, >= 1
        const std::uint64_t keep = take >= 8 ? ~0ull : ~(~0ull >> (8 * take));
        const std::uint64_t part = w & keep;
        // No FF among the bytes taken: load them at once.
        const std::uint64_t inv = ~part;
        if ((((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) & keep) == 0) {
          acc_ |= part >> nbits_;
          nbits_ += 8 * take;
          pos_ += static_cast<std::size_t>(take);
          return;
        }
      }
      if (pos_ >= length_) return;
      const std::uint8_t b = data_[pos_];
      if (b == 0xFF) {
        if (pos_ + 1 >= length_ || data_[pos_ + 1] != 0) return;  // marker or last byte
        pos_ += 2;
      } else {
        pos_ += 1;
      }
      acc_ |= static_cast<std::uint64_t>(b) << (56 - nbits_);
      nbits_ += 8;
    }
  }

  // Makes at least n (<= 57) bits available when the data allows.
  JAYDEC_INLINE void ensure(int n) {
    if (nbits_ < n) refill();
  }

  // Top n bits (1..32) without consuming; bits past the valid ones read as 0.
  JAYDEC_INLINE std::uint32_t peek(int n) const { return static_cast<std::uint32_t>(acc_ >> (64 - n)); }

  JAYDEC_INLINE void consume(int n) {
    acc_ <<= n;
    nbits_ -= n;
  }

  // Takes total (1..32) held bits, a code followed by its s (0..15) extra
  // bits, and answers the extra bits sign-extended (0 when s is 0).
  JAYDEC_INLINE std::int32_t takeExtended(int total, int s) {
    const auto bits = static_cast<std::uint32_t>(acc_ >> (64 - total)) & ((1u << s) - 1);
    consume(total);
    const auto half = static_cast<std::uint32_t>((1 << s) >> 1);
    const std::int32_t offset = bits < half ? 1 - (1 << s) : 0;
    return static_cast<std::int32_t>(bits) + offset;
  }

  // s (0..16) bits as an unsigned value; too few bits: error, value 0, and
  // the bits held are dropped.
  JAYDEC_INLINE std::uint32_t getBits(int s) {
    if (s == 0) return 0;
    if (nbits_ < s) {
      refill();
      if (nbits_ < s) {
        error_ = kErrorDataEnd;
        acc_ = 0;
        nbits_ = 0;
        return 0;
      }
    }
    const auto v = static_cast<std::uint32_t>(acc_ >> (64 - s));
    consume(s);
    return v;
  }

  // One Huffman symbol. A string that matches no code of 16 bits or fewer is
  // taken like data running out: error flag, symbol 0.
  JAYDEC_INLINE int decode(const HuffmanTable& t) {
    if (nbits_ < 16) {
      refill();
      if (nbits_ < 16) return decodeBitwise(t);
    }
    const std::uint16_t e = t.look[peek(HuffmanTable::kLookBits)];
    if (e != 0) {
      consume(e & 0xFF);
      return e >> 8;
    }
    const std::uint32_t c16 = peek(16);
    for (int l = HuffmanTable::kLookBits + 1; l <= 16; ++l) {
      const auto c = static_cast<std::int32_t>(c16 >> (16 - l));
      if (c <= t.maxCode[static_cast<std::size_t>(l)]) {
        consume(l);
        return t.symbolAt(l, c);
      }
    }
    consume(16);
    error_ = kErrorDataEnd;
    return 0;
  }

 private:
  // The bit-by-bit search, used near the end of the data so that exactly the
  // bits of the code are taken and a missing bit reads as 0 with the error.
  JAYDEC_INLINE int decodeBitwise(const HuffmanTable& t) {
    std::int32_t code = 0;
    for (int l = 1; l <= 16; ++l) {
      std::uint32_t bit = 0;
      if (nbits_ == 0) refill();
      if (nbits_ == 0) {
        error_ = kErrorDataEnd;
      } else {
        bit = static_cast<std::uint32_t>(acc_ >> 63);
        consume(1);
      }
      code = code * 2 + static_cast<std::int32_t>(bit);
      if (code <= t.maxCode[static_cast<std::size_t>(l)]) return t.symbolAt(l, code);
    }
    error_ = kErrorDataEnd;
    return 0;
  }

  const std::uint8_t* data_;
  std::size_t length_;
  std::size_t pos_;
  std::uint64_t acc_ = 0;
  int nbits_ = 0;
  std::uint8_t error_ = 0;
};

}  // namespace varnel::jaydec
