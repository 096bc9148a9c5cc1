#pragma once

#include <memory>

#include "filters/IVarnelFrameFilter.h"

namespace varnel {

// A merge step that merges nothing: every frame goes on unchanged with result
// type 3. It has no settings and sends nothing.
class VFFFrameMerge : public IVarnelFrameFilter {
 public:
  bool loadSettings(const VarnelFrameFilterSettings& settingsMap) override;
  std::shared_ptr<VarnelFrameFilterResult> processNewFrame(const std::shared_ptr<VarnelFrame>& newFrame) override;
};

}  // namespace varnel
