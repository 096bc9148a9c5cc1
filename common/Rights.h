#pragma once

// User rights of the corporate configuration: a bit set tested with HasFlag.

#include <cstdint>

namespace varnel {

inline constexpr int32_t kRightArchive = 1;  // move a recording to the archive
inline constexpr int32_t kRightCleanup = 2;  // delete a recording
inline constexpr int32_t kRightReport = 4;   // text counts
inline constexpr int32_t kRightEditFilters = 8;
inline constexpr int32_t kRightCorporativeSetup = 16;  // read and replace the corporate configuration
inline constexpr int32_t kRightPlayback = 32;          // playback tracks and recorded frames
inline constexpr int32_t kRightSaveProfile = 64;
inline constexpr int32_t kRightSettings = 256;

// True when some bit is set in both (bit 31 included).
constexpr bool HasFlag(int32_t a, int32_t b) { return (static_cast<uint32_t>(a) & static_cast<uint32_t>(b)) != 0; }

}  // namespace varnel
