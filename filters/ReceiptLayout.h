#pragma once

#include <string>
#include <string_view>

// Layout helpers of the transaction-log filter. All of them work on spaces
// (byte 20) only.
namespace varnel::cashreg {

// Width of one receipt line.
inline constexpr std::size_t kReceiptWidth = 38;

// Drops leading spaces and turns every run of spaces into one space.
std::string collapseSpaces(std::string_view text);
// Splits at the last space; head and tail lose their outer spaces. Without a
// space the whole text is the head and the tail is empty; an empty text gives
// an empty tail and leaves head as it was.
void splitAtLastSpace(std::string_view text, std::string& head, std::string& tail);
// Writes text over the start (overlayLeft) or the end (overlayRight) of line
// without changing its length; a text longer than the line leaves its first
// (left) or last (right) characters.
void overlayLeft(std::string& line, std::string_view text);
void overlayRight(std::string& line, std::string_view text);
// A receipt line: left text at the start, right text at the end; the right
// text wins where they meet.
std::string receiptLine(std::string_view left, std::string_view right);
// A plain number: optional sign, digits, at most one decimal point or comma.
bool isNumber(std::string_view text);
// Splits "text col2 col3 col4" from the right; fails unless columns 2 to 4
// are numbers and a non-empty head remains after each split.
bool parseProductColumns(std::string_view text, std::string& col1, std::string& col2, std::string& col3,
                         std::string& col4);

}  // namespace varnel::cashreg
