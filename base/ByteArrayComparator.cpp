/*
 * Passes the addresses and a count taken from the arrays to free functions that do the counting,
 * and returns their result.
 */
#include "base/ByteArrayComparator.h"

#include <algorithm>

#include "components/quorvel/Quorvel.h"

namespace varnel {

int32_t ByteArrayComparator::compareWithMap(const ByteArray& byteArray1, const ByteArray& byteArray2,
                                            const LongArray& compareMap, uint8_t ignoredDifference,
                                            int32_t breakOnChanged) const {
  // The count is the number of map entries, not of bytes; an empty map goes in as a null address
  // with count 0.
  return compareDataBuffersByMap(byteArray1.data(), byteArray2.data(), compareMap.data(), compareMap.size(),
                                 ignoredDifference, breakOnChanged);
}

int32_t ByteArrayComparator::compare(const ByteArray& byteArray1, const ByteArray& byteArray2,
                                     uint8_t ignoredDifference, int32_t breakOnChanged) const {
  // Sizes 5 and 3 give n = 3, so a longer tail is not counted as a difference.
  const int32_t n = std::min(byteArray1.size(), byteArray2.size());
  return compareDataBuffers(byteArray1.data(), byteArray2.data(), n, ignoredDifference, breakOnChanged);
}

}  // namespace varnel
