/*
 * Builds fixed-width receipt lines and takes product lines apart. Lines start as blanks and are
 * overwritten from both ends, while product columns are split off one at a time from the right, so
 * the product text may itself contain spaces.
 */
#include "filters/ReceiptLayout.h"

namespace varnel::cashreg {
namespace {

std::string_view trimSpaces(std::string_view s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

}  // namespace

std::string collapseSpaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inRun = true;  // leading spaces are dropped
  for (char c : text) {
    if (c == ' ') {
      // Only the first space of a run is written, so a single trailing space can remain: "  a  b
      // " becomes "a b ".
      if (!inRun) out.push_back(' ');
      inRun = true;
    } else {
      out.push_back(c);
      inRun = false;
    }
  }
  return out;
}

void splitAtLastSpace(std::string_view text, std::string& head, std::string& tail) {
  tail.clear();
  if (text.empty()) return;
  const std::size_t space = text.rfind(' ');
  if (space == std::string_view::npos) {
    head.assign(text);
    return;
  }
  head.assign(trimSpaces(text.substr(0, space)));
  tail.assign(trimSpaces(text.substr(space + 1)));
}

void overlayLeft(std::string& line, std::string_view text) {
  if (text.size() > line.size()) {
    line.assign(text.substr(0, line.size()));
  } else {
    line.replace(0, text.size(), text);
  }
}

void overlayRight(std::string& line, std::string_view text) {
  if (text.size() > line.size()) {
    line.assign(text.substr(text.size() - line.size()));
  } else {
    line.replace(line.size() - text.size(), text.size(), text);
  }
}

std::string receiptLine(std::string_view left, std::string_view right) {
  std::string line(kReceiptWidth, ' ');
  overlayLeft(line, left);
  // Written second, so it covers the end of a left text that is too long.
  overlayRight(line, right);
  return line;
}

bool isNumber(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  bool digits = false;
  bool separator = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if ((c == '.' || c == ',') && !separator) {
      separator = true;
    } else {
      return false;
    }
  }
  // At least one digit is needed: "-" and "," fail, while "5," and ",5" pass.
  return digits;
}

bool parseProductColumns(std::string_view text, std::string& col1, std::string& col2, std::string& col3,
                         std::string& col4) {
  if (text.empty()) return false;
  std::string head;
  std::string rest;
  // "Milk 2% 3 1,50 4,50" gives 4,50, then 1,50, then 3, and leaves "Milk 2%" as column 1. A
  // failure part way leaves the columns already split off in the outputs.
  splitAtLastSpace(text, head, col4);
  if (!isNumber(col4) || head.empty()) return false;
  // The split reads its text through a view while assigning head, so it needs a separate copy to
  // read from.
  rest = head;
  splitAtLastSpace(rest, head, col3);
  if (!isNumber(col3) || head.empty()) return false;
  rest = head;
  splitAtLastSpace(rest, head, col2);
  if (!isNumber(col2) || head.empty()) return false;
  col1 = head;
  return true;
}

}  // namespace varnel::cashreg
