#pragma once

#include <cstdint>

namespace varnel {

// The data type byte of a frame: in the engine, in the `.idx` record and on
// the wire to clients.
struct FrameDataType {
  static constexpr uint8_t kNoData = 0;  // where no frame is given
  static constexpr uint8_t kJpegImage = 1;
  static constexpr uint8_t kText = 2;
  static constexpr uint8_t kPlaceholder = 3;  // made at every connect
  static constexpr uint8_t kUnreadableEventList = 4;
  // Playback: the frame loaded where nothing was recorded.
  static constexpr uint8_t kNoFrameFound = 4;
  static constexpr uint8_t kEventList = 7;
  static constexpr uint8_t kEventText = 8;
};

}  // namespace varnel
