#pragma once

#include <cstdint>
#include <string>

namespace varnel::vff {

// Number of cash-register text filters.
inline constexpr int16_t kTextFilterCount = 6;

// The display name of text filter id (1 to 6), else the empty text.
std::string getTextFilterName(int16_t id);

}  // namespace varnel::vff
