/*
 * Answers each frame, a null one included, with error code 0 and the same frame pointer, so a
 * chain simply carries on with it.
 */
#include "filters/VFFFrameMerge.h"

#include "filters/VarnelFrameFilterResult.h"

namespace varnel {

bool VFFFrameMerge::loadSettings(const VarnelFrameFilterSettings&) { return true; }

std::shared_ptr<VarnelFrameFilterResult> VFFFrameMerge::processNewFrame(const std::shared_ptr<VarnelFrame>& newFrame) {
  const auto& result = getResult();
  result->init(0, newFrame, VarnelFrameFilterResult::kTypeFrameMerge, 0);
  return result;
}

}  // namespace varnel
