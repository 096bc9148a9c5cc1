/*
 * Packs a frame record into 18 bytes; the offsets here must stay in step with those fromBytes
 * reads in the header.
 */
#include "components/recordformat/FrameIndexRecord.h"

namespace varnel {

void FrameIndexRecord::appendTo(std::string& out) const {
  char b[kSize];
  le::put32(b, position);
  le::put32(b + 4, length);
  le::put32(b + 8, time);
  le::put32(b + 12, date);
  b[16] = static_cast<char>(motion);
  b[17] = static_cast<char>(dataType);
  out.append(b, kSize);
}

std::string FrameIndexRecord::toBytes() const {
  std::string s;
  appendTo(s);
  return s;
}

}  // namespace varnel
