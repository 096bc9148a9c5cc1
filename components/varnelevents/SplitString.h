#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varnel {

// Cuts text at every delimiter. pieces[0] is always present and empty; the
// pieces are pieces[1..n]. A trailing delimiter gives no empty last piece.
// An empty delimiter gives the whole text as the only piece.
void SplitString(std::string_view text, std::string_view delimiter, std::vector<std::string>& pieces);
std::vector<std::string> SplitString(std::string_view text, std::string_view delimiter);

}  // namespace varnel
