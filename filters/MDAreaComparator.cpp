/*
 * Counts changed pixels between two images and compares the count with a threshold taken from the
 * trigger percentage. The area mask is resampled to the image size and kept as a list of offsets
 * until the size or the settings change. When every cell is set, the comparison runs over the
 * plain pixel data without the list.
 */
#include "filters/MDAreaComparator.h"

#include "components/bvgraphics/BvImage.h"
#include "components/bvgraphics/BvMask.h"

namespace varnel {

void MDAreaComparator::setSettings(const MDAreaSettings& settings) {
  m_areaSettings = settings.copy();
  invalidatePixelMap();
}

void MDAreaComparator::invalidatePixelMap() {
  m_mapWidth = -1;
  m_mapHeight = -1;
}

bool MDAreaComparator::isFullAreaMap() const {
  // The height test keeps an invalidated map, with both sides at -1, from being taken for a full
  // one.
  return m_mapHeight > 0 && int64_t{m_pixelMap.size()} == int64_t{m_mapWidth} * m_mapHeight;
}

void MDAreaComparator::buildPixelMap(int32_t w, int32_t h) {
  BvMask mask(w, h);
  if (m_areaSettings.getAreaMask()) m_areaSettings.getAreaMask()->resampleTo(mask);
  const int64_t cells = int64_t{mask.getWidth()} * mask.getHeight();
  // Sized for the case that every cell is set, then cut to the number found.
  m_pixelMap.resize(static_cast<int32_t>(cells), false);
  int32_t count = 0;
  auto* offsets = static_cast<int32_t*>(m_pixelMap.getPointer());
  for (int64_t i = 0; i < cells; ++i) {
    if (mask.isSet(i)) offsets[count++] = static_cast<int32_t>(i);
  }
  m_pixelMap.resize(count, true);
  m_mapWidth = mask.getWidth();
  m_mapHeight = mask.getHeight();
}

bool MDAreaComparator::compare(const BvImage& image1, const BvImage& image2, uint8_t& detectedMotionPerc) {
  if (image1.getWidth() != image2.getWidth() || image1.getHeight() != image2.getHeight()) {
    detectedMotionPerc = kSizeChanged;
    return true;
  }
  bool wholeArea = isFullAreaMap();
  // A full map is not rebuilt for a new size: it stands for the whole image, and total comes from
  // the image itself.
  if (!wholeArea && (image1.getWidth() != m_mapWidth || image1.getHeight() != m_mapHeight)) {
    buildPixelMap(image1.getWidth(), image1.getHeight());
    wholeArea = isFullAreaMap();
  }
  const int64_t total = wholeArea ? int64_t{image1.getWidth()} * image1.getHeight() : m_pixelMap.size();

  const uint8_t trigger = m_areaSettings.trigger();
  int64_t threshold = total * trigger / 100;
  // With 50 pixels and trigger 1 the division gives 0, and an unchanged image would count as
  // motion.
  if (trigger > 0 && threshold < 1) threshold = 1;
  const auto stopCount = m_areaSettings.triggerOptimization() ? static_cast<int32_t>(threshold) : -1;

  int64_t changed = 0;
  if (total > 0) {
    changed = wholeArea
                  ? m_byteComparator.compare(image1.getPixels(), image2.getPixels(), m_areaSettings.Noise(), stopCount)
                  : m_byteComparator.compareWithMap(image1.getPixels(), image2.getPixels(), m_pixelMap,
                                                    m_areaSettings.Noise(), stopCount);
  }
  // An area without pixels has no share to measure: 0.
  detectedMotionPerc = total > 0 ? static_cast<uint8_t>(changed * 100 / total) : 0;
  if (changed < threshold) return false;
  // Rounding down can fall below the trigger: 1 changed pixel of 150 reaches the threshold of 1
  // but gives 0 percent, so 1 is reported.
  if (detectedMotionPerc < trigger) detectedMotionPerc = trigger;
  return true;
}

}  // namespace varnel
