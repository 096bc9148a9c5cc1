#pragma once

#include <cstdint>

#include "base/ByteArrayComparator.h"
#include "base/LongArray.h"
#include "filters/MDAreaSettings.h"

namespace varnel {

class BvImage;

// Measures how much a new gray image differs from a reference inside the
// detection area and says whether that is motion. The area is turned into a
// list of pixel offsets once per image size and settings; the whole area
// skips the list.
class MDAreaComparator {
 public:
  // Percentage reported when the two images differ in size.
  static constexpr uint8_t kSizeChanged = 101;

  // image1 is the new image, image2 the reference. detectedMotionPerc gets the
  // share of changed pixels in percent (raised to trigger for motion; 101
  // when the sizes differ). An area that takes in no pixel gives 0, which is
  // motion only with trigger 0.
  bool compare(const BvImage& image1, const BvImage& image2, uint8_t& detectedMotionPerc);
  MDAreaSettings getSettings() const { return m_areaSettings.copy(); }
  // Keeps a copy and forgets the pixel map.
  void setSettings(const MDAreaSettings& settings);

  // Offsets of the current pixel map (for inspection).
  const LongArray& pixelMap() const { return m_pixelMap; }

 private:
  bool isFullAreaMap() const;
  void buildPixelMap(int32_t w, int32_t h);
  void invalidatePixelMap();

  MDAreaSettings m_areaSettings;
  ByteArrayComparator m_byteComparator;
  LongArray m_pixelMap;
  int32_t m_mapWidth = -1;
  int32_t m_mapHeight = -1;
};

}  // namespace varnel
