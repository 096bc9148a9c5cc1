#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "flowrec/Flowrec.h"

namespace varnel {

// The control array of stream engines: element 0 exists and is never used;
// elements are added on demand with the next index and never removed, so an
// element stays valid for the whole life of the array, also across code
// that lets events run.
class FlowrecPool {
 public:
  FlowrecPool();
  ~FlowrecPool();
  FlowrecPool(const FlowrecPool&) = delete;
  FlowrecPool& operator=(const FlowrecPool&) = delete;

  int32_t upperBound() const { return static_cast<int32_t>(m_elements.size()) - 1; }
  // Null for index 0 and outside 1..upperBound.
  Flowrec* element(int32_t index) const;
  Flowrec& operator[](int32_t index) const { return *m_elements.at(static_cast<size_t>(index)); }

  // The lowest free element from 1 up, else a new element with the next index.
  int16_t AllocFlowrec();
  // The first element from 1 up whose GetSrcID is id, free or not; -1 when none.
  int16_t FindFlowrecBySrcID(int16_t id) const;

  // Called once for every element loaded, with its index, before it is used.
  std::function<void(int32_t index, Flowrec& element)> onElementLoaded;

 private:
  std::vector<std::unique_ptr<Flowrec>> m_elements;
};

}  // namespace varnel
