#pragma once

#include <string>
#include <string_view>

namespace varnel {

// The text without any occurrence of any byte of chars (exact byte values,
// case matters).
std::string RemoveChars(std::string_view text, std::string_view chars);

}  // namespace varnel
