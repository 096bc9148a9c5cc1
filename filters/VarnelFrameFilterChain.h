#pragma once

#include <memory>
#include <vector>

namespace varnel {

class IVarnelFrameFilter;
class VarnelFrame;
class VarnelFrameFilterResult;

// The ordered filters of one source. Each frame passes through the filters in
// the order they were added, each working on the frame the previous one
// handed on; the answer is the last result obtained.
//
// The filter list is copy-on-write: a walk holds the list it started with, so
// a chain used again while a walk is in progress (a filter that lets pending
// events run, a message handler that adds or clears filters) neither disturbs
// that walk nor frees a filter under it.
class VarnelFrameFilterChain {
 public:
  using FilterPtr = std::shared_ptr<IVarnelFrameFilter>;

  VarnelFrameFilterChain();
  ~VarnelFrameFilterChain();
  VarnelFrameFilterChain(const VarnelFrameFilterChain&) = delete;
  VarnelFrameFilterChain& operator=(const VarnelFrameFilterChain&) = delete;

  void clearAllFilters();
  // No check: a filter added twice runs twice per frame.
  void addFilter(FilterPtr filter);
  // Null when the chain is empty or a filter answered null (the engine then
  // keeps its frame); the failing filter's result when one reported an error.
  std::shared_ptr<VarnelFrameFilterResult> processNewFrame(const std::shared_ptr<VarnelFrame>& newFrame);
  void resetFilters();

  std::size_t filterCount() const { return m_filters->size(); }

 private:
  using FilterList = std::vector<FilterPtr>;
  std::shared_ptr<const FilterList> m_filters;
};

}  // namespace varnel
