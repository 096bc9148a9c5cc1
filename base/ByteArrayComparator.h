#pragma once

#include <cstdint>

#include "base/ByteArray.h"
#include "base/LongArray.h"

namespace varnel {

// Counts positions where two byte arrays differ by more than ignoredDifference,
// stopping once the count reaches breakOnChanged (-1: no early stop). Holds no
// state; the arrays are compared in place.
class ByteArrayComparator {
 public:
  // Over the offsets listed in compareMap. The caller guarantees every offset
  // lies inside both arrays.
  int32_t compareWithMap(const ByteArray& byteArray1, const ByteArray& byteArray2, const LongArray& compareMap,
                         uint8_t ignoredDifference, int32_t breakOnChanged) const;
  // Over positions 0 ... min(sizes) - 1.
  int32_t compare(const ByteArray& byteArray1, const ByteArray& byteArray2, uint8_t ignoredDifference,
                  int32_t breakOnChanged) const;
};

}  // namespace varnel
