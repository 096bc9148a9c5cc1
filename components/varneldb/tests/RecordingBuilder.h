#pragma once

// Test support: recordings written by the project's own recording code
// (flowrec's RecordingBuilder), and an independent brute-force reader of
// what was written, from the file formats alone.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "flowrec/tests/RecordingBuilder.h"
#include "platform/tests/ScratchDir.h"

namespace varnel::testing {

// A scratch folder whose path() ends with "/", for recording names.
class TempFolder {
 public:
  std::string path() const { return dir_.path().string() + "/"; }

 private:
  ScratchDir dir_{"varnel-play-"};
};

// Packed forms computed here from the format, independent of the code under test.
inline int32_t packTime(double seconds) {
  const auto ms = static_cast<int64_t>(seconds * 1000 + 0.5);
  const int64_t w = ms / 1000;
  return static_cast<int32_t>((w / 3600) * 10000000 + (w / 60 % 60) * 100000 + (w % 60) * 1000 + ms % 1000);
}

inline std::string slurpFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline int32_t rd32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  return static_cast<int32_t>(v);
}

// One recorded frame as the files say.
struct RefFrame {
  std::string base;  // recording base path
  int32_t record = 0;
  int32_t pos = 0, len = 0, time = 0, date = 0;
  int motion = 0, type = 0;
  int segment = 0;  // global segment number in time order
  const std::string* bin = nullptr;
  std::string data() const {
    if (pos < 1) return {};
    return bin->substr(static_cast<size_t>(pos - 1), static_cast<size_t>(len));
  }
  bool laterThan(int32_t d, int32_t t) const { return date > d || (date == d && time > t); }
  bool earlierThan(int32_t d, int32_t t) const { return date < d || (date == d && time < t); }
};

struct RefSegment {
  std::string base;
  int32_t first, last, startTime, startDate, endTime, endDate;
};

// Every frame of every recording in a folder, from the `.id2` records, in
// recording-name order; slots without a frame are left out.
struct Reference {
  std::vector<RefFrame> frames;
  std::vector<RefSegment> segments;
  std::map<std::string, std::string> bins;

  explicit Reference(const std::string& folder) {
    std::vector<std::string> bases;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      if (e.path().extension() == ".id2") bases.push_back(folder + e.path().stem().string());
    }
    std::sort(bases.begin(), bases.end());
    int seg = 0;
    for (const auto& base : bases) {
      const std::string id2 = slurpFile(base + ".id2");
      const std::string idx = slurpFile(base + ".idx");
      const std::string* bin = &(bins[base] = slurpFile(base + ".bin"));
      for (size_t s = 0; s + 28 <= id2.size(); s += 28, ++seg) {
        RefSegment rs{base,
                      rd32(id2, s + 4),
                      rd32(id2, s + 16),
                      rd32(id2, s + 8),
                      rd32(id2, s + 12),
                      rd32(id2, s + 20),
                      rd32(id2, s + 24)};
        segments.push_back(rs);
        for (int32_t r = rs.first; r <= rs.last; ++r) {
          const size_t at = static_cast<size_t>(r) * 18;
          RefFrame f{base,
                     r,
                     rd32(idx, at),
                     rd32(idx, at + 4),
                     rd32(idx, at + 8),
                     rd32(idx, at + 12),
                     static_cast<unsigned char>(idx[at + 16]),
                     static_cast<unsigned char>(idx[at + 17]),
                     seg,
                     bin};
          // A slot whose write failed holds no frame.
          if (f.pos >= 1) frames.push_back(f);
        }
      }
    }
  }
  // Index of the last frame not later than (d, t); -1 when none.
  int atOrBefore(int32_t d, int32_t t) const {
    int found = -1;
    for (size_t i = 0; i < frames.size(); ++i) {
      if (!frames[i].laterThan(d, t)) found = static_cast<int>(i);
    }
    return found;
  }
};

}  // namespace varnel::testing
