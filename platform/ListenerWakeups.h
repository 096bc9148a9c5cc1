#pragma once

#include <functional>
#include <vector>

namespace varnel::platform::detail {

// Listeners resting for lack of descriptors: each one's wake-up.
std::vector<std::function<void()>>& restingListeners();

// A descriptor was given back: every resting listener of this thread tries
// again, from the loop.
void descriptorFreed();

}  // namespace varnel::platform::detail
