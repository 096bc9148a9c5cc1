#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnel::vff {

// The cash-register text filters as the frame filters use them. Holds no
// state: any number of instances behave alike. (The text filter library
// publishes its own variant, varnel::VarnelTextFilter.)
class VarnelTextFilter {
 public:
  int16_t FilterCount() const;
  // Filter 1 and unknown numbers give the text unchanged.
  std::string FilterText(int16_t FilterID, std::string_view Text) const;
  std::string getFilterName(int16_t FilterID) const;
};

}  // namespace varnel::vff
