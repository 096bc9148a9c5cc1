#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varnel::vff {

// Cuts text at every occurrence of delimiter. Element 0 of the answer is
// always present and empty; the pieces are elements 1 to n. An empty text
// gives no pieces, a trailing delimiter gives no empty last piece, a leading
// one gives an empty first piece. An empty delimiter gives the whole text as
// the one piece.
std::vector<std::string> SplitString(std::string_view text, std::string_view delimiter);

}  // namespace varnel::vff
