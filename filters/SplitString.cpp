/*
 * Cuts a text at each delimiter behind an empty first element, so the real pieces start at index
 * 1.
 */
#include "filters/SplitString.h"

namespace varnel::vff {

std::vector<std::string> SplitString(std::string_view text, std::string_view delimiter) {
  std::vector<std::string> pieces(1);
  if (text.empty()) return pieces;
  if (delimiter.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = text.find(delimiter, pos);
    if (hit == std::string_view::npos) break;
    pieces.emplace_back(text.substr(pos, hit - pos));
    pos = hit + delimiter.size();
  }
  // After a trailing delimiter pos equals the size, so "a,b," ends with "b" and not with an empty
  // piece.
  if (pos < text.size()) pieces.emplace_back(text.substr(pos));
  return pieces;
}

}  // namespace varnel::vff
