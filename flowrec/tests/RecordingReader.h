#pragma once

// An independent reader of recording files for the tests, written from the
// file formats alone: `.idx` = 18-byte records (i32 position, i32 length,
// i32 packed time, i32 packed date, u8 motion, u8 type), `.id2` = 28-byte
// records (i32 save interval, start frame, start time, start date, end frame,
// end time, end date), all little-endian; `.bin` positions are 1-based.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace varnel::testing {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline int32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
  return static_cast<int32_t>(v);
}

struct IdxRec {
  int32_t pos, len, time, date;
  int motion, type;
  friend bool operator==(const IdxRec&, const IdxRec&) = default;
  friend std::ostream& operator<<(std::ostream& o, const IdxRec& r) {
    return o << "{pos " << r.pos << ", len " << r.len << ", time " << r.time << ", date " << r.date << ", motion "
             << r.motion << ", type " << r.type << "}";
  }
};
struct Id2Rec {
  int32_t interval, startFrame, startTime, startDate, endFrame, endTime, endDate;
  friend bool operator==(const Id2Rec&, const Id2Rec&) = default;
  friend std::ostream& operator<<(std::ostream& o, const Id2Rec& r) {
    return o << "{interval " << r.interval << ", start " << r.startFrame << " " << r.startDate << " " << r.startTime
             << ", end " << r.endFrame << " " << r.endDate << " " << r.endTime << "}";
  }
};

struct Recording {
  std::string bin, idx, id2;

  explicit Recording(const std::string& base)
      : bin(slurp(base + ".bin")), idx(slurp(base + ".idx")), id2(slurp(base + ".id2")) {}
  Recording(std::string binBytes, std::string idxBytes, std::string id2Bytes)
      : bin(std::move(binBytes)), idx(std::move(idxBytes)), id2(std::move(id2Bytes)) {}
  static Recording segmentsOnly(std::string id2Bytes) { return Recording({}, {}, std::move(id2Bytes)); }

  size_t idxCount() const { return idx.size() / 18; }
  IdxRec record(size_t r) const {
    const size_t o = r * 18;
    return {le32(idx, o),
            le32(idx, o + 4),
            le32(idx, o + 8),
            le32(idx, o + 12),
            static_cast<unsigned char>(idx.at(o + 16)),
            static_cast<unsigned char>(idx.at(o + 17))};
  }
  size_t segmentCount() const { return id2.size() / 28; }
  Id2Rec segment(size_t s) const {
    const size_t o = s * 28;
    return {le32(id2, o),      le32(id2, o + 4),  le32(id2, o + 8), le32(id2, o + 12),
            le32(id2, o + 16), le32(id2, o + 20), le32(id2, o + 24)};
  }
  // The frame bytes a record names; "" for a slot without data.
  std::string frame(size_t r) const {
    const IdxRec rec = record(r);
    if (rec.pos < 1) return {};
    return bin.substr(static_cast<size_t>(rec.pos - 1), static_cast<size_t>(rec.len));
  }
  // Frames of the recording: records 0 .. end frame of the last segment.
  int32_t lastFrame() const { return segmentCount() == 0 ? -1 : segment(segmentCount() - 1).endFrame; }
};

}  // namespace varnel::testing

namespace varnel::testing {

// Hand-packed records for building damaged recordings in the tests.
inline void putLe32(std::string& out, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}
inline std::string packIdx(int32_t pos, int32_t len, int32_t time, int32_t date, int motion = 0, int type = 1) {
  std::string s;
  putLe32(s, pos);
  putLe32(s, len);
  putLe32(s, time);
  putLe32(s, date);
  s.push_back(static_cast<char>(motion));
  s.push_back(static_cast<char>(type));
  return s;
}
inline std::string packId2(int32_t interval, int32_t startFrame, int32_t startTime, int32_t startDate, int32_t endFrame,
                           int32_t endTime, int32_t endDate) {
  std::string s;
  for (int32_t v : {interval, startFrame, startTime, startDate, endFrame, endTime, endDate}) putLe32(s, v);
  return s;
}

}  // namespace varnel::testing
