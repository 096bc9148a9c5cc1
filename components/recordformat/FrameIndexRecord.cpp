#include "components/recordformat/FrameIndexRecord.h"

#include "components/recordformat/LittleEndian.h"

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

FrameIndexRecord FrameIndexRecord::fromBytes(std::string_view bytes) {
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

}  // namespace varnel
