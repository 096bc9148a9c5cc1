#pragma once

#include <array>
#include <string>
#include <string_view>

namespace varnel {

// The three files of a recording share a base path ("<folder>/YYMMDDHHMMSS")
// and differ only by these endings.
struct RecordingFileNames {
  static constexpr std::string_view kData = ".bin";      // frame data
  static constexpr std::string_view kIndex = ".idx";     // one record per frame
  static constexpr std::string_view kSegments = ".id2";  // one record per segment

  // Every file of a recording, data first.
  static constexpr std::array<std::string_view, 3> kAll = {kData, kIndex, kSegments};
  // The frames are found through the index and a recording is listed by
  // its segment file: with those going first, a deletion that stops at its
  // first file leaves the recording whole, one that stops at the second
  // leaves it listed (and tried again), and one that stops at the data
  // leaves a file of no recording, which is swept as a leftover.
  static constexpr std::array<std::string_view, 3> kDeleteOrder = {kIndex, kSegments, kData};

  // Whether name (a base path's last part) is a recording's: 12 digits,
  // YYMMDDHHMMSS.
  static constexpr bool isRecordingName(std::string_view name) {
    if (name.size() != 12) return false;
    for (const char c : name)
      if (c < '0' || c > '9') return false;
    return true;
  }

  // base + ending, in one allocation.
  static std::string path(std::string_view base, std::string_view ending) {
    std::string p;
    p.reserve(base.size() + ending.size());
    p.append(base);
    p.append(ending);
    return p;
  }
};

}  // namespace varnel
