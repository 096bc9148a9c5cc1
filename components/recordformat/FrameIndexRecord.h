#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "components/recordformat/LittleEndian.h"

namespace varnel {

// One 18-byte `.idx` record: where a saved frame's bytes stand in the `.bin`
// file and what the frame was. Little-endian, no padding.
struct FrameIndexRecord {
  static constexpr std::size_t kSize = 18;

  int32_t position = 0;  // 1-based position in `.bin`; below 1: a slot without a frame
  int32_t length = 0;
  int32_t time = 0;  // packed HHMMSSmmm
  int32_t date = 0;  // packed YYYYMMDD
  uint8_t motion = 0;
  uint8_t dataType = 0;

  bool holdsFrame() const { return position >= 1; }

  // Appends the record's 18 bytes to out.
  void appendTo(std::string& out) const;
  std::string toBytes() const;
  // A short bytes gives an empty record. Inline: the index scans decode
  // records by the thousand and read only the fields they use.
  static FrameIndexRecord fromBytes(std::string_view bytes) {
    FrameIndexRecord r;
    if (bytes.size() < kSize) return r;
    const char* p = bytes.data();
    r.position = le::get32(p);
    r.length = le::get32(p + 4);
    r.time = le::get32(p + 8);
    r.date = le::get32(p + 12);
    r.motion = static_cast<uint8_t>(p[16]);
    r.dataType = static_cast<uint8_t>(p[17]);
    return r;
  }

  friend bool operator==(const FrameIndexRecord&, const FrameIndexRecord&) = default;
};

}  // namespace varnel
