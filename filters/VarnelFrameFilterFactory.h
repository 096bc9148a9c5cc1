#pragma once

#include <cstdint>
#include <memory>

#include "filters/IVarnelFrameFilter.h"

namespace varnel {

// Filter types as a source's filter list names them.
inline constexpr int32_t kFilterTypeMotionDetector = 1;
inline constexpr int32_t kFilterTypeTextFilter = 2;
inline constexpr int32_t kFilterTypeTextFinder = 4;

// A new filter of the class a filter's registry value Type names: 1
// VFFMotionDetector, 2 VFFTextFilter, 4 VFFTextFinder; null for any other
// type. A motion detector still needs init with its chain's decoder manager.
std::shared_ptr<IVarnelFrameFilter> createFrameFilter(int32_t filterType);

}  // namespace varnel
