#pragma once

// The decoder record behind the library's exports: one image at a time, read
// by readHeader and decoded by the next fill call. Tables are kept from image
// to image; an image that defines none of some table uses the earlier one.

#include <array>
#include <cstdint>

#include "jpeg/JaydecTables.h"
#include "jpeg/ScanDecoder.h"
#include "jpeg/StreamHeader.h"

namespace varnel::jaydec {

enum class DecoderState : std::uint8_t { Loaded = 0, NoImage = 1, HeaderRead = 2 };

class JaydecDecoder {
 public:
  // Result codes.
  static constexpr std::int32_t kOk = 0;
  static constexpr std::int32_t kFail = -1;
  static constexpr std::int32_t kGraySize8 = -5;
  static constexpr std::int32_t kColourSize8 = -6;
  static constexpr std::int32_t kBadScale = -7;
  static constexpr std::int32_t kNoHeader = -8;
  static constexpr std::int32_t kNoMemory = -44;
  static constexpr std::int32_t kArithmetic = 204;
  static constexpr std::int32_t kDataEnd = 223;

  // Output tables (range limit and colour terms); state becomes NoImage.
  void initLib();

  // Parses SOI .. SOS. On 0: dims[0] = height, dims[1] = width.
  std::int32_t readHeader(const std::uint8_t* data, std::int32_t length, std::int32_t* dims);

  std::int32_t fillDIBits(std::uint8_t* buffer, std::int32_t size, std::int32_t scale, std::int32_t grayOnly);
  std::int32_t fillGrayScaleBuffer(std::uint8_t* buffer, std::int32_t size, std::int32_t scale);

  // Read position, restart interval, error flag and bit accumulator := 0.
  void resetDecoder();

  void slowIDCT(const std::int32_t* coef, std::uint8_t* out, const std::int32_t* quant, std::int32_t stride) const;

  DecoderState state() const { return state_; }
  const ScanHeader& scan() const { return scan_; }
  const FrameHeader& frame() const { return frame_; }
  const CodingTables& tables() const { return tables_; }
  std::int32_t restartInterval() const { return restartInterval_; }
  const OutputTables& outputTables() const { return output_; }

 private:
  std::int32_t remaining() const { return length_ - position_; }
  std::int32_t readUShort() const;
  std::int32_t processSOF();
  std::int32_t processDHT();
  std::int32_t processDQT();
  std::int32_t processSOS();
  std::int32_t skipSegment();
  // Decodes the scan from the read position into the targets and keeps the
  // reader's final position and error flag.
  std::int32_t decodeScan(const std::array<ComponentTarget, 3>& targets, int scale);
  std::int32_t decodeGray(std::uint8_t* buffer, int scale);
  std::int32_t decodeColour(std::uint8_t* buffer, std::int64_t size, int scale);

  const std::uint8_t* data_ = nullptr;
  std::int32_t length_ = 0;
  std::int32_t position_ = 0;
  FrameHeader frame_;
  bool frameRead_ = false;
  ScanHeader scan_;
  CodingTables tables_;
  std::int32_t restartInterval_ = 0;
  std::uint8_t error_ = 0;
  DecoderState state_ = DecoderState::Loaded;
  bool grayOnly_ = false;
  OutputTables output_;
};

}  // namespace varnel::jaydec
