#pragma once

#include <cstdint>
#include <memory>

namespace varnel {

class VarnelFrame;

// What one filter (or the whole chain) did with one frame. A filter owns one
// of these and rewrites it for every frame, so a result read from a filter is
// valid only until that filter gets its next frame.
class VarnelFrameFilterResult {
 public:
  // Which kind of filter wrote the result.
  static constexpr int32_t kTypeMotionDetector = 1;
  static constexpr int32_t kTypeTextFilter = 2;
  static constexpr int32_t kTypeFrameMerge = 3;
  static constexpr int32_t kTypeTextFinder = 4;

  int32_t errorCode() const { return m_errorCode; }
  void setErrorCode(int32_t value) { m_errorCode = value; }

  // The frame the next filter and the engine take in place of the one given
  // to the filter; may be null.
  const std::shared_ptr<VarnelFrame>& resultFrame() const { return m_resultFrame; }
  void setResultFrame(std::shared_ptr<VarnelFrame> frame) { m_resultFrame = std::move(frame); }

  int32_t resultData() const { return m_resultData; }
  void setResultData(int32_t value) { m_resultData = value; }

  int32_t resultType() const { return m_resultType; }
  void setResultType(int32_t value) { m_resultType = value; }

  void init(int32_t errorCode, std::shared_ptr<VarnelFrame> resultFrame, int32_t resultType, int32_t resultData);

 private:
  int32_t m_errorCode = 0;
  std::shared_ptr<VarnelFrame> m_resultFrame;
  int32_t m_resultData = 0;
  int32_t m_resultType = 0;
};

}  // namespace varnel
