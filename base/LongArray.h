#pragma once

#include <cstdint>

#include "base/ElementArray.h"

namespace varnel {

// A zero-based growable array of 32-bit signed integers (pixel offset maps,
// the script engine's stack).
class LongArray : public ElementArray<int32_t> {
 public:
  LongArray() = default;
  // Throws std::overflow_error at size 2147483647.
  void pushBack(int32_t value) { pushBackElement(value); }
  // Throws std::out_of_range on an empty array.
  int32_t popBack() { return popBackElement(); }
  // Throws std::out_of_range for an index outside the storage.
  void setElement(int32_t index, int32_t value) { setAt(index, value); }
};

}  // namespace varnel
