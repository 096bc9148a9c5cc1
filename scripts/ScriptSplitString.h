#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varnel::scrivane {

// Cuts text at every occurrence of delimiter. Element 0 is always present and
// empty; the pieces are elements 1..n. A trailing delimiter gives no empty last
// piece, a leading one gives an empty first piece. An empty delimiter gives the
// whole text as one piece.
std::vector<std::string> SplitString(std::string_view text, std::string_view delimiter);

} // namespace varnel::scrivane
