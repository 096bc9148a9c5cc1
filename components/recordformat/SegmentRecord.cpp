/*
 * Converts segment records to and from their 28-byte form; appendTo and fromBytes must use the
 * same offsets.
 */
#include "components/recordformat/SegmentRecord.h"

#include "components/recordformat/LittleEndian.h"

namespace varnel {

void SegmentRecord::appendTo(std::string& out) const {
  char b[kSize];
  le::put32(b, saveInterval);
  le::put32(b + 4, startFrame);
  le::put32(b + 8, startTime);
  le::put32(b + 12, startDate);
  le::put32(b + 16, endFrame);
  le::put32(b + 20, endTime);
  le::put32(b + 24, endDate);
  out.append(b, kSize);
}

std::string SegmentRecord::toBytes() const {
  std::string s;
  appendTo(s);
  return s;
}

// Same order as the last three fields in appendTo, so the result can replace the bytes from
// kEndOffset on without touching the start fields.
std::string SegmentRecord::endBytes() const {
  char b[kEndSize];
  le::put32(b, endFrame);
  le::put32(b + 4, endTime);
  le::put32(b + 8, endDate);
  return std::string(b, kEndSize);
}

SegmentRecord SegmentRecord::fromBytes(std::string_view bytes) {
  SegmentRecord r;
  // Short input gives the all-zero default record, not a partly filled one.
  if (bytes.size() < kSize) return r;
  const char* p = bytes.data();
  r.saveInterval = le::get32(p);
  r.startFrame = le::get32(p + 4);
  r.startTime = le::get32(p + 8);
  r.startDate = le::get32(p + 12);
  r.endFrame = le::get32(p + 16);
  r.endTime = le::get32(p + 20);
  r.endDate = le::get32(p + 24);
  return r;
}

}  // namespace varnel
