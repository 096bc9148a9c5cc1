/*
 * Measures each JPEG frame against one kept reference image. loadSettings sets up the comparator's
 * area and limits and, like init and setCompression, fetches the decoder for the current
 * compression, so init and loadSettings may come in either order. processNewFrame then decodes,
 * compares, decides whether the image becomes the new reference, and only after that marks the
 * frame and sends the outcome.
 */
#include "filters/VFFMotionDetector.h"

#include <string>

#include "common/StringHelpers.h"
#include "components/bvgraphics/BvMask.h"
#include "components/linkvane/IPCMessage.h"
#include "components/linkvane/IPCPort.h"
#include "components/recordformat/FrameDataType.h"
#include "components/varnelbase/VarnelFrame.h"
#include "filters/MDImageDecoder.h"
#include "filters/MDImageDecoderMgr.h"
#include "filters/VarnelFrameFilterResult.h"
#include "filters/VarnelFrameFilterSettings.h"

namespace varnel {
namespace {

// Ranges and fallbacks passed in must stay within 0 to 255, because the number is cut to uint8_t.
uint8_t rangedSetting(const VarnelFrameFilterSettings& settings, const char* name, const char* defaultText, int32_t min,
                      int32_t max, int32_t fallback) {
  std::string value;
  settings.getSettingValue(name, defaultText, value);
  return static_cast<uint8_t>(StrToLongInRange(value, min, max, fallback));
}

// Only the exact text "0" means off; an empty value or "false" counts as on.
bool flagSetting(const VarnelFrameFilterSettings& settings, const char* name, const char* defaultText) {
  std::string value;
  settings.getSettingValue(name, defaultText, value);
  return value != "0";
}

}  // namespace

VFFMotionDetector::VFFMotionDetector() = default;

bool VFFMotionDetector::init(std::shared_ptr<MDImageDecoderMgr> decoderMgr) {
  m_decoderMgr = std::move(decoderMgr);
  return refreshDecoder();
}

void VFFMotionDetector::setCompression(uint8_t value) {
  m_compression = value;
  refreshDecoder();
}

// Without a manager the compression is merely remembered until init supplies one. True says that a
// manager was there; whether it gave a decoder is checked in processNewFrame.
bool VFFMotionDetector::refreshDecoder() {
  if (!m_decoderMgr) return false;
  m_decoder = m_decoderMgr->getDecoder(m_compression);
  return true;
}

bool VFFMotionDetector::loadSettings(const VarnelFrameFilterSettings& settingsMap) {
  m_compression = rangedSetting(settingsMap, "Compression", "8", 1, 255, 8);
  m_left = rangedSetting(settingsMap, "Left", "0", 0, 100, 0);
  m_top = rangedSetting(settingsMap, "Top", "0", 0, 100, 0);
  m_width = rangedSetting(settingsMap, "Width", "100", 0, 100, 100);
  m_height = rangedSetting(settingsMap, "Height", "100", 0, 100, 100);
  m_noise = rangedSetting(settingsMap, "Noise", "5", 0, 255, 5);
  m_trigger = rangedSetting(settingsMap, "Trigger", "1", 0, 255, 1);
  m_fullArea = flagSetting(settingsMap, "FullArea", "1");
  m_triggerOptimization = flagSetting(settingsMap, "TriggerOptimization", "0");
  m_referenceTrigger = rangedSetting(settingsMap, "ReferenceTrigger", "0", 0, 255, 0);
  applyAreaSettings();
  refreshDecoder();
  return true;
}

void VFFMotionDetector::applyAreaSettings() {
  auto mask = std::make_shared<BvMask>();
  // The 100 by 100 grid matches the 0 to 100 range of Left, Top, Width and Height, so they go in
  // unscaled.
  mask->setWidth(100);
  mask->setHeight(100);
  if (m_fullArea) {
    mask->setAll();
  } else {
    mask->setRect(m_left, m_top, m_width, m_height);
  }
  MDAreaSettings settings;
  settings.setAreaMask(std::move(mask));
  settings.setNoise(m_noise);
  settings.setTrigger(m_trigger);
  settings.setTriggerOptimization(m_triggerOptimization);
  m_comparator.setSettings(settings);
}

std::shared_ptr<VarnelFrameFilterResult> VFFMotionDetector::processNewFrame(
    const std::shared_ptr<VarnelFrame>& newFrame) {
  const auto& result = getResult();
  result->init(0, newFrame, VarnelFrameFilterResult::kTypeMotionDetector, 0);
  if (!newFrame) return result;
  if (newFrame->getDataType() != FrameDataType::kJpegImage) {
    newFrame->setMotionLevel(0);
    return result;
  }
  if (!m_decoder) {
    result->setErrorCode(kErrorNoDecoder);
    return result;
  }

  std::shared_ptr<const BvImage> image;
  const int32_t error = m_decoder->decodeImage(newFrame, image);
  // A missing image counts as an error even when the decoder reports 0, because the comparison
  // below dereferences it.
  if (error != 0 || !image) {
    result->setErrorCode(error != 0 ? error : MDImageDecoder::kDecoderErrorBit);
    return result;
  }
  newFrame->addMotionFlags(VarnelFrame::kMotionChecked);

  // These starting values stand when there is no reference yet: a first image counts as motion
  // with level 101.
  bool motion = true;
  uint8_t percent = kNoComparison;
  if (m_referenceImage) motion = m_comparator.compare(*image, *m_referenceImage, percent);
  // The old reference stays while the change is below ReferenceTrigger, so slow changes can add up
  // against it. With 10, a measured 4 keeps it and 12 replaces it; with 0 each compared image
  // becomes the next reference.
  if (percent >= m_referenceTrigger) m_referenceImage = image;
  if (motion) newFrame->addMotionFlags(VarnelFrame::kMotionFound);
  // The level is only ever raised here: a frame that already carries 30 keeps it when 12 is
  // measured.
  if (newFrame->getMotionLevel() < percent) newFrame->setMotionLevel(percent);

  // The message goes out for motion and no motion alike, but not for frames that returned earlier.
  IPCMessage msg;
  msg.setLong(motion ? 1 : 0);
  getIPCPort()->send(msg);
  return result;
}

void VFFMotionDetector::Reset() { m_referenceImage.reset(); }

}  // namespace varnel
