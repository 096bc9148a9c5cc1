/*
 * Turns each log line into one receipt piece and joins the pieces with CRLF. filterTransactionLog
 * cuts the text into lines and hands each to linePiece, which splits off the stamp, picks a layout
 * by key words in the rest and answers empty for a line to leave out. Nothing is carried over
 * between lines, so each one is judged alone.
 */
#include "filters/TransactionLog.h"

#include <algorithm>
#include <vector>

#include "components/varnelevents/SplitString.h"
#include "filters/CashRegisterText.h"
#include "filters/ReceiptLayout.h"

namespace varnel::cashreg {
namespace {

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains(std::string_view text, std::string_view key) { return text.find(key) != std::string_view::npos; }

std::string rightAligned(std::string_view text, std::size_t width) {
  std::string field(width, ' ');
  overlayRight(field, text);
  return field;
}

// The output piece of one log line; empty when the line gives nothing.
std::string linePiece(std::string_view line) {
  if (line.empty() || line.front() == ' ') return {};
  // Every single space counts here, so two in a row use up two of the three. "a b c Total: 5.00"
  // gives the stamp "a b c" and the rest "Total: 5.00".
  std::size_t third = std::string_view::npos;
  std::size_t from = 0;
  for (int n = 0; n < 3; ++n) {
    third = line.find(' ', from);
    if (third == std::string_view::npos) return {};
    from = third + 1;
  }
  const std::string_view stamp = line.substr(0, third);
  const std::string_view rest = line.substr(third + 1);
  // Only ASCII keys are looked for, so ASCII lower case decides the same as
  // the code page's.
  const std::string key = asciiLower(rest);

  std::string head;
  std::string tail;
  // The first matching test decides, so moving one can change the layout of a line that holds two
  // keys, such as "tender" and "amount".
  if (contains(key, "transaction start") || contains(key, "start time")) return {};
  if (contains(key, "product code")) {
    splitAtLastSpace(rest, head, tail);
    return receiptLine(collapseSpaces(replaceAll(head, "Product ", "")), collapseSpaces(tail));
  }
  if (contains(key, "total:")) {
    splitAtLastSpace(rest, head, tail);
    // 30 blanks and 8 signs fill the 38 columns, which puts the rule over the last 8.
    return std::string(30, ' ') + "========\r\n" + receiptLine(collapseSpaces(head), collapseSpaces(tail));
  }
  if (contains(key, "tender")) {
    splitAtLastSpace(rest, head, tail);
    const std::size_t comma = head.find(',');
    if (comma != std::string::npos) head.resize(comma);
    return receiptLine(head, tail);
  }
  if (contains(key, "total discounts") || contains(key, "amount")) {
    splitAtLastSpace(rest, head, tail);
    return receiptLine(head, tail);
  }
  if (contains(key, "shop id")) return {};
  if (contains(key, "operator")) return "\r\n" + replaceAll(rest, "Transaction ID", "TransID");
  if (contains(key, "end time")) return {};
  if (contains(key, "transaction end")) return "Time: " + std::string(stamp);

  std::string col1, col2, col3, col4;
  if (parseProductColumns(rest, col1, col2, col3, col4)) {
    // The right-hand part is 8 + 1 + 8 = 17 characters; col3 is parsed but not printed.
    return receiptLine(col1, rightAligned(collapseSpaces(col2), 8) + " " + rightAligned(collapseSpaces(col4), 8));
  }
  return collapseSpaces(rest);
}

}  // namespace

std::string filterTransactionLog(std::string_view text) {
  if (text.empty()) return {};
  std::string unified(text);
  // CRLF becomes two CRs with an empty line between them, which linePiece drops, so LF, CR and
  // CRLF can all end a line.
  std::replace(unified.begin(), unified.end(), '\n', '\r');
  const std::vector<std::string> lines = SplitString(unified, "\r");
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string piece = linePiece(lines[i]);
    if (piece.empty()) continue;
    // The last line gets no line end of its own; if it is dropped, the piece before it still keeps
    // its CRLF.
    if (i + 1 < lines.size()) piece.append("\r\n");
    result.append(piece);
  }
  return result;
}

}  // namespace varnel::cashreg
