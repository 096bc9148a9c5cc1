#pragma once

#include <cstdint>
#include <vector>

namespace varnel {

// Percentage of pixels that differ by more than noise; 100 when the images
// differ in size or hold one byte only.
double ImageDiffPercent(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint8_t noise);

// The same over an area of width x height images, the area cut to the
// picture; 100 for an empty area or one outside the picture.
double ImageAreaDiffPercent(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t width, int32_t height,
                            uint8_t noise, int32_t left, int32_t top, int32_t areaWidth, int32_t areaHeight);

}  // namespace varnel
