#pragma once

#include <cstdint>

namespace varnel {

// What the recording index tells a reader about one block: one continuous
// stretch of recording (one `.id2` segment record) inside one recording file.
// Field order is the 32-byte little-endian layout the playback control knows.
struct FileBlockRecord {
  int32_t fileId = 0;        // recording file, as the index numbers it (0: none)
  int32_t segmentIndex = 0;  // the segment's record number in the `.id2` file
  int32_t firstRecord = 0;   // first `.idx` record of the block
  int32_t lastRecord = -1;   // last `.idx` record of the block
  int32_t lastTime = 0;      // packed time of the block's last frame
  int32_t lastDate = 0;      // packed date of the block's last frame
  int32_t firstTime = 0;     // packed time of the block's first frame
  int32_t firstDate = 0;     // packed date of the block's first frame

  friend bool operator==(const FileBlockRecord&, const FileBlockRecord&) = default;
};

}  // namespace varnel
