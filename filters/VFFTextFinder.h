#pragma once

#include <memory>
#include <string>

#include "filters/IVarnelFrameFilter.h"

namespace varnel {

// Filter type 4: watches text and event-text frames for one text. On a hit it
// sends the 1-based position of the first hit through its port and, unless
// SaveEvent is "0", marks the frame complete for saving. Frames go on
// unchanged.
class VFFTextFinder : public IVarnelFrameFilter {
 public:
  // Reads FindText (default "") and SaveEvent (default "0"); always true.
  bool loadSettings(const VarnelFrameFilterSettings& settingsMap) override;
  std::shared_ptr<VarnelFrameFilterResult> processNewFrame(const std::shared_ptr<VarnelFrame>& newFrame) override;

  const std::string& findText() const { return m_findText; }
  const std::string& saveEvent() const { return m_saveEvent; }

 private:
  std::string m_findText;
  // Marking is off only while this is exactly "0"; on until settings arrive.
  std::string m_saveEvent;
};

}  // namespace varnel
