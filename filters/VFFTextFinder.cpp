/*
 * Searches text frames for one configured text, ignoring case by the rules of code page 1257.
 * loadSettings stores the text and the save switch; processNewFrame looks for the first hit and,
 * only when there is one, sends its position and then marks the frame if the switch allows it. The
 * result carries the input frame itself, so the save flag is set on the caller's object.
 */
#include "filters/VFFTextFinder.h"

#include <algorithm>
#include <string_view>

#include "components/linkvane/IPCMessage.h"
#include "components/linkvane/IPCPort.h"
#include "components/recordformat/FrameDataType.h"
#include "components/varnelbase/VarnelFrame.h"
#include "filters/VarnelFrameFilterResult.h"
#include "filters/VarnelFrameFilterSettings.h"
#include "platform/CodePage1257.h"

namespace varnel {
namespace {

// 1-based position of the first case-insensitive hit, or 0. An empty search
// text hits any non-empty text at 1.
int32_t findIgnoringCase(std::string_view text, std::string_view searched) {
  // This test comes first, so an empty text gives 0 even when the searched text is empty too.
  if (text.empty()) return 0;
  if (searched.empty()) return 1;
  const auto hit = std::search(text.begin(), text.end(), searched.begin(), searched.end(), [](char a, char b) {
    return platform::CodePage1257::toLower(a) == platform::CodePage1257::toLower(b);
  });
  // The offset is raised by 1 to keep 0 free for no hit: "milk" in "Total MILK" has offset 6 and
  // gives 7.
  return hit == text.end() ? 0 : static_cast<int32_t>(hit - text.begin()) + 1;
}

}  // namespace

bool VFFTextFinder::loadSettings(const VarnelFrameFilterSettings& settingsMap) {
  // Without a FindText setting the searched text is empty, so each non-empty text frame counts as
  // a hit at 1.
  settingsMap.getSettingValue("FindText", "", m_findText);
  settingsMap.getSettingValue("SaveEvent", "0", m_saveEvent);
  return true;
}

std::shared_ptr<VarnelFrameFilterResult> VFFTextFinder::processNewFrame(const std::shared_ptr<VarnelFrame>& newFrame) {
  const auto& result = getResult();
  result->init(0, newFrame, VarnelFrameFilterResult::kTypeTextFinder, 0);
  if (!newFrame) return result;
  const uint8_t type = newFrame->getDataType();
  if (type != FrameDataType::kText && type != FrameDataType::kEventText) return result;

  const int32_t position = findIgnoringCase(newFrame->dataView(), m_findText);
  if (position > 0) {
    IPCMessage msg;
    msg.setLong(position);
    getIPCPort()->send(msg);
    if (m_saveEvent != "0") newFrame->addSaveFlags(VarnelFrame::kSaveComplete);
  }
  return result;
}

}  // namespace varnel
