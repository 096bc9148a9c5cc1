/*
 * Cuts text into owned strings, left to right, behind an empty first entry that makes the real
 * pieces count from 1.
 */
#include "components/varnelevents/SplitString.h"

namespace varnel {

void SplitString(std::string_view text, std::string_view delimiter, std::vector<std::string>& pieces) {
  pieces.assign(1, std::string());
  if (text.empty()) return;
  if (delimiter.empty()) {
    pieces.emplace_back(text);
    return;
  }
  size_t pos = 0;
  for (;;) {
    const size_t at = text.find(delimiter, pos);
    if (at == std::string_view::npos) break;
    pieces.emplace_back(text.substr(pos, at - pos));
    pos = at + delimiter.size();
  }
  // After "a,b," pos equals the size, so nothing is added; the empty piece inside "a,,b" is kept
  // by the loop.
  if (pos < text.size()) pieces.emplace_back(text.substr(pos));
}

std::vector<std::string> SplitString(std::string_view text, std::string_view delimiter) {
  std::vector<std::string> pieces;
  SplitString(text, delimiter, pieces);
  return pieces;
}

}  // namespace varnel
