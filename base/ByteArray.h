#pragma once

#include <cstdint>

#include "base/ElementArray.h"

namespace varnel {

// A zero-based growable array of bytes (gray image pixels, script data).
class ByteArray : public ElementArray<uint8_t> {
 public:
  ByteArray() = default;
  // Throws std::out_of_range for an index outside the storage.
  void setByte(int32_t index, uint8_t value) { setAt(index, value); }
};

}  // namespace varnel
