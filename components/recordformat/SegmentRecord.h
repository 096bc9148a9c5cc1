#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnel {

// One 28-byte `.id2` record: a stretch of uninterrupted recording. After the
// record is first written only its last 12 bytes (the end fields) change.
struct SegmentRecord {
  static constexpr std::size_t kSize = 28;
  static constexpr std::size_t kEndOffset = 16;  // where the end fields start
  static constexpr std::size_t kEndSize = 12;

  int32_t saveInterval = 0;  // ms
  int32_t startFrame = 0;    // `.idx` record number
  int32_t startTime = 0;     // packed HHMMSSmmm
  int32_t startDate = 0;     // packed YYYYMMDD
  int32_t endFrame = 0;
  int32_t endTime = 0;
  int32_t endDate = 0;

  void appendTo(std::string& out) const;
  std::string toBytes() const;
  // The 12 bytes of endFrame, endTime, endDate.
  std::string endBytes() const;
  // bytes must hold at least kSize bytes.
  static SegmentRecord fromBytes(std::string_view bytes);

  friend bool operator==(const SegmentRecord&, const SegmentRecord&) = default;
};

}  // namespace varnel
