#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "filters/IVarnelFrameFilter.h"
#include "filters/VarnelTextFilter.h"

namespace varnel {

// Filter type 2: runs the cash-register text filter FilterId over every text
// and event-text frame and over each event of a readable event-list frame,
// and hands on a new frame with the cleaned text. The input frame is never
// changed.
class VFFTextFilter : public IVarnelFrameFilter {
 public:
  // The filtered text would not fit in a frame: the input frame goes on
  // unchanged and this code reports it.
  static constexpr int32_t kErrorTextTooLong = 0x20000001;

  VFFTextFilter();

  // Reads FilterId (default "1", -1..9999, otherwise 1); always true.
  bool loadSettings(const VarnelFrameFilterSettings& settingsMap) override;
  std::shared_ptr<VarnelFrameFilterResult> processNewFrame(const std::shared_ptr<VarnelFrame>& newFrame) override;

  int16_t FilterCount() const { return m_textFilter.FilterCount(); }
  std::string getFilterName(int16_t filterID) const { return m_textFilter.getFilterName(filterID); }
  int16_t filterId() const { return m_filterId; }

  // Longest text the filter hands on in a new frame; the frame's own limit
  // unless set lower.
  void setMaxTextLength(std::size_t length) { m_maxTextLength = length; }

 private:
  int16_t m_filterId = 1;
  std::size_t m_maxTextLength;
  vff::VarnelTextFilter m_textFilter;
};

}  // namespace varnel
