/*
 * Picks the text out of a frame by its data type, runs it through the filter chosen by FilterId
 * and puts the outcome into a copy of the frame. The result starts out holding the input frame, so
 * each early return passes that frame on: without an error for null, other data types and
 * unreadable lists, with one for text that is too long.
 */
#include "filters/VFFTextFilter.h"

#include <algorithm>

#include "common/StringHelpers.h"
#include "components/recordformat/FrameDataType.h"
#include "components/varnelbase/VarnelFrame.h"
#include "components/varnelevents/VarnelEventList.h"
#include "filters/VarnelFrameFilterResult.h"
#include "filters/VarnelFrameFilterSettings.h"

namespace varnel {

VFFTextFilter::VFFTextFilter() : m_maxTextLength(static_cast<std::size_t>(VarnelFrame::kMaxDataLength)) {}

bool VFFTextFilter::loadSettings(const VarnelFrameFilterSettings& settingsMap) {
  std::string value;
  settingsMap.getSettingValue("FilterId", "1", value);
  m_filterId = static_cast<int16_t>(StrToLongInRange(value, -1, 9999, 1));
  return true;
}

std::shared_ptr<VarnelFrameFilterResult> VFFTextFilter::processNewFrame(const std::shared_ptr<VarnelFrame>& newFrame) {
  const auto& result = getResult();
  result->init(0, newFrame, VarnelFrameFilterResult::kTypeTextFilter, 0);
  if (!newFrame) return result;

  std::string newText;
  switch (newFrame->getDataType()) {
    case FrameDataType::kText:
    case FrameDataType::kEventText:
      newText = m_textFilter.FilterText(m_filterId, newFrame->dataView());
      break;
    case FrameDataType::kEventList: {
      VarnelEventList events;
      if (!events.fromString(newFrame->dataView())) return result;
      // Events count from 1. They are rewritten inside the local list, which leaves the input
      // frame's bytes alone.
      for (int32_t i = 1; i <= events.GetEventCount(); ++i) {
        VarnelEvent* event = events.GetEvent(i);
        event->setText(m_textFilter.FilterText(m_filterId, event->getText()));
      }
      newText = events.toString();
      break;
    }
    default:
      return result;
  }

  // The smaller limit wins, so setMaxTextLength cannot raise the frame's own. For an event list
  // the whole byte string is measured, not each text.
  if (newText.size() > std::min(m_maxTextLength, static_cast<std::size_t>(VarnelFrame::kMaxDataLength))) {
    // Never hand on an emptied frame in place of the register's text.
    result->setErrorCode(kErrorTextTooLong);
    return result;
  }
  auto filtered = std::make_shared<VarnelFrame>();
  // The copy must come before setData, or it would overwrite the filtered text.
  filtered->copyFrom(*newFrame);
  filtered->setData(newFrame->getDataType(), std::move(newText));
  result->setResultFrame(std::move(filtered));
  return result;
}

}  // namespace varnel
