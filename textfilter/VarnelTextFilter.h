#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnel {

// The cash-register text filters for callers outside a frame filter chain:
// the server lists the filters and bounds a source's filter number with it.
// Holds no state; instances are independent.
class VarnelTextFilter {
 public:
  int16_t FilterCount() const;
  // The name for 1 to FilterCount, else the empty text.
  std::string GetFilterName(int16_t FilterID) const;
  // 2 to 5: the printer and terminal filters; 6: the transaction log cleaned
  // line by line; 1 and any other number: Text unchanged.
  std::string FilterText(int16_t FilterID, std::string_view Text) const;
};

}  // namespace varnel
