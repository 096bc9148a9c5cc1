#pragma once

#include <cstdint>

#include "components/recordformat/FrameIndexRecord.h"

namespace varnel {

// A located index record of a track and the moment that was asked for.
struct FrameLocation {
  int32_t fileId = 0;
  int32_t block = 0;      // below 1: no block
  int32_t position = -1;  // 1-based `.bin` position; below 1: no frame
  int32_t length = 0;
  int32_t time = 0;
  int32_t date = 0;
  uint8_t motion = 0;
  uint8_t dataType = 0;
  int32_t requestedTime = 0;
  int32_t requestedDate = 0;
  int32_t recordNumber = -1;  // 0-based `.idx` record; -1 when nothing was located

  // The located frame is record number r of its `.idx` file.
  void setRecord(const FrameIndexRecord& rec, int32_t r) {
    position = rec.position;
    length = rec.length;
    time = rec.time;
    date = rec.date;
    motion = rec.motion;
    dataType = rec.dataType;
    recordNumber = r;
  }
};

}  // namespace varnel
