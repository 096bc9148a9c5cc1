/*
 * Maps a type number to a newly made filter, so each call gives an object with settings and state
 * of its own. Type 3, the frame merge, has no case and gives null.
 */
#include "filters/VarnelFrameFilterFactory.h"

#include "filters/VFFMotionDetector.h"
#include "filters/VFFTextFilter.h"
#include "filters/VFFTextFinder.h"

namespace varnel {

std::shared_ptr<IVarnelFrameFilter> createFrameFilter(int32_t filterType) {
  switch (filterType) {
    case kFilterTypeMotionDetector:
      return std::make_shared<VFFMotionDetector>();
    case kFilterTypeTextFilter:
      return std::make_shared<VFFTextFilter>();
    case kFilterTypeTextFinder:
      return std::make_shared<VFFTextFinder>();
    default:
      return nullptr;
  }
}

}  // namespace varnel
