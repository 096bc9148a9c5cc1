#pragma once

#include <cstdint>
#include <memory>

#include "components/bvgraphics/BvImage.h"
#include "filters/IVarnelFrameFilter.h"
#include "filters/MDAreaComparator.h"

namespace varnel {

class MDImageDecoder;
class MDImageDecoderMgr;

// Filter type 1: decodes every JPEG frame through the chain's shared decoders,
// compares it with a reference image over the configured area, marks the
// frame as checked (motion flag 1) and, for motion, as showing motion (flag
// 2), raises its motion level to the measured percentage and sends 1 or 0
// through its port.
class VFFMotionDetector : public IVarnelFrameFilter {
 public:
  // Motion level when no comparison was possible (first image, new size).
  static constexpr uint8_t kNoComparison = 101;
  // errorCode of an image frame given to a detector that has no decoder
  // (init was never called, or called without a manager).
  static constexpr int32_t kErrorNoDecoder = 0x20000002;

  VFFMotionDetector();

  // Keeps the chain's decoder manager and fetches the decoder; false for null.
  bool init(std::shared_ptr<MDImageDecoderMgr> decoderMgr);

  uint8_t compression() const { return m_compression; }
  // Stored as given; the decoder is fetched again.
  void setCompression(uint8_t value);
  int32_t MDType() const { return 1; }
  void setMDType(int32_t) {}

  // Reads Compression, Left, Top, Width, Height, Noise, Trigger, FullArea,
  // TriggerOptimization and ReferenceTrigger; always true.
  bool loadSettings(const VarnelFrameFilterSettings& settingsMap) override;
  std::shared_ptr<VarnelFrameFilterResult> processNewFrame(const std::shared_ptr<VarnelFrame>& newFrame) override;
  // Forgets the reference image: the next image counts as a first one.
  void Reset() override;

  const std::shared_ptr<MDImageDecoder>& decoder() const { return m_decoder; }
  const MDAreaComparator& comparator() const { return m_comparator; }
  bool fullArea() const { return m_fullArea; }
  uint8_t noise() const { return m_noise; }
  uint8_t triggerLevel() const { return m_trigger; }
  uint8_t left() const { return m_left; }
  uint8_t top() const { return m_top; }
  uint8_t width() const { return m_width; }
  uint8_t height() const { return m_height; }
  uint8_t referenceTrigger() const { return m_referenceTrigger; }
  bool triggerOptimization() const { return m_triggerOptimization; }

 private:
  bool refreshDecoder();
  void applyAreaSettings();

  std::shared_ptr<MDImageDecoderMgr> m_decoderMgr;
  std::shared_ptr<MDImageDecoder> m_decoder;
  MDAreaComparator m_comparator;
  uint8_t m_compression = 8;
  std::shared_ptr<const BvImage> m_referenceImage;
  bool m_fullArea = false;
  uint8_t m_noise = 0;
  uint8_t m_trigger = 0;
  uint8_t m_left = 0;
  uint8_t m_top = 0;
  uint8_t m_width = 0;
  uint8_t m_height = 0;
  uint8_t m_referenceTrigger = 0;
  bool m_triggerOptimization = false;
};

}  // namespace varnel
