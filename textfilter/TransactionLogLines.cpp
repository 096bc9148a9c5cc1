/*
 * Cleans a log by cutting it at CR LF, popping three space-delimited fields off each line and
 * joining the lines again; popToken finds its cut through instrOrEnd.
 */
#include "textfilter/TransactionLogLines.h"

#include <algorithm>
#include <vector>

#include "components/varnelevents/SplitString.h"

namespace varnel::textfilter {

std::size_t instrOrEnd(std::size_t start, std::string_view text, std::string_view searched) {
  const std::size_t from = start == 0 ? 0 : start - 1;
  const std::size_t hit = from > text.size() ? std::string_view::npos : text.find(searched, from);
  return hit == std::string_view::npos ? text.size() + 1 : hit + 1;
}

std::string popToken(std::string& text, std::string_view delimiter) {
  const std::size_t pos = instrOrEnd(1, text, delimiter);
  std::string token = text.substr(0, pos - 1);
  // Without a delimiter pos - 1 is already the text's length: "two" gives 3 + 1, which the min
  // brings back to 3.
  const std::size_t cut = pos - 1 + delimiter.size();
  text.erase(0, std::min(cut, text.size()));
  return token;
}

std::string filterTransactionLogLines(std::string_view text) {
  if (text.empty()) return {};
  const std::vector<std::string> lines = SplitString(text, "\r\n");
  std::string result;
  result.reserve(text.size());
  // The pieces count from 1, so index 0 holds no line of the log.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string line = lines[i];
    for (int n = 0; n < 3; ++n) popToken(line, " ");
    if (line.find("Start time") != std::string::npos) line.clear();
    if (line.find("End time") != std::string::npos) line.clear();
    if (line.find("Transaction End") != std::string::npos) line.append("\x1Bi");
    result.append(line);
    // Breaks go between lines only; the last line gets none.
    if (i + 1 < lines.size()) result.append("\r\n");
  }
  return result;
}

}  // namespace varnel::textfilter
