/*
 * Hands out engines by index, reusing a free one before growing. The vector holds pointers, so
 * growth moves no Flowrec.
 */
#include "server/sources/FlowrecPool.h"

namespace varnel {

// Fills index 0, so the first AllocFlowrec gives 1.
FlowrecPool::FlowrecPool() { m_elements.push_back(std::make_unique<Flowrec>()); }

FlowrecPool::~FlowrecPool() = default;

Flowrec* FlowrecPool::element(int32_t index) const {
  if (index < 1 || index > upperBound()) return nullptr;
  return m_elements[static_cast<size_t>(index)].get();
}

// Nothing here marks the element as taken: until it stops being free, another call returns the
// same index.
int16_t FlowrecPool::AllocFlowrec() {
  for (int32_t i = 1; i <= upperBound(); ++i) {
    if (m_elements[static_cast<size_t>(i)]->IsFree()) return static_cast<int16_t>(i);
  }
  m_elements.push_back(std::make_unique<Flowrec>());
  const int32_t index = upperBound();
  if (onElementLoaded) onElementLoaded(index, *m_elements.back());
  return static_cast<int16_t>(index);
}

int16_t FlowrecPool::FindFlowrecBySrcID(int16_t id) const {
  for (int32_t i = 1; i <= upperBound(); ++i) {
    if (m_elements[static_cast<size_t>(i)]->GetSrcID() == id) return static_cast<int16_t>(i);
  }
  return -1;
}

}  // namespace varnel
