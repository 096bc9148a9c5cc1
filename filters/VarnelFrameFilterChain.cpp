/*
 * Walks a frame through the filters, feeding each one the frame its predecessor answered with.
 * Changes to the filters replace the shared list pointer instead of editing the list, and both
 * walks take their own copy of that pointer first.
 */
#include "filters/VarnelFrameFilterChain.h"

#include "filters/IVarnelFrameFilter.h"
#include "filters/VarnelFrameFilterResult.h"

namespace varnel {

VarnelFrameFilterChain::VarnelFrameFilterChain() : m_filters(std::make_shared<const FilterList>()) {}

VarnelFrameFilterChain::~VarnelFrameFilterChain() = default;

void VarnelFrameFilterChain::clearAllFilters() { m_filters = std::make_shared<const FilterList>(); }

void VarnelFrameFilterChain::addFilter(FilterPtr filter) {
  // The new filter goes into a copy, so a walk in progress does not see it; it runs from the next
  // walk on.
  auto list = std::make_shared<FilterList>(*m_filters);
  list->push_back(std::move(filter));
  m_filters = std::move(list);
}

std::shared_ptr<VarnelFrameFilterResult> VarnelFrameFilterChain::processNewFrame(
    const std::shared_ptr<VarnelFrame>& newFrame) {
  const std::shared_ptr<const FilterList> filters = m_filters;  // this walk's own list
  std::shared_ptr<VarnelFrameFilterResult> answer;
  std::shared_ptr<VarnelFrame> current = newFrame;
  for (const FilterPtr& filter : *filters) {
    if (!filter) return nullptr;
    answer = filter->processNewFrame(current);
    if (!answer) return nullptr;
    // An error ends the walk, and the filters after this one do not get the frame.
    if (answer->errorCode() != 0) return answer;
    // This may be null, and the next filter is then called with a null frame.
    current = answer->resultFrame();
  }
  return answer;
}

void VarnelFrameFilterChain::resetFilters() {
  const std::shared_ptr<const FilterList> filters = m_filters;
  for (const FilterPtr& filter : *filters) {
    if (filter) filter->Reset();
  }
}

}  // namespace varnel
