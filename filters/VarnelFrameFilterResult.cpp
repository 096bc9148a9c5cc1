/*
 * Sets all four fields together, so no error code or frame from a filter's previous answer is left
 * in the next.
 */
#include "filters/VarnelFrameFilterResult.h"

namespace varnel {

void VarnelFrameFilterResult::init(int32_t errorCode, std::shared_ptr<VarnelFrame> resultFrame, int32_t resultType,
                                   int32_t resultData) {
  m_errorCode = errorCode;
  m_resultFrame = std::move(resultFrame);
  m_resultType = resultType;
  m_resultData = resultData;
}

}  // namespace varnel
