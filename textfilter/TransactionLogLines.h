#pragma once

#include <string>
#include <string_view>

namespace varnel::textfilter {

// The 1-based position of searched in text at or after start (exact bytes),
// or the text's length + 1 when it does not occur.
std::size_t instrOrEnd(std::size_t start, std::string_view text, std::string_view searched);
// Takes the part of text before the first delimiter and removes it and the
// delimiter from text; without a delimiter the whole text is taken.
std::string popToken(std::string& text, std::string_view delimiter);
// Cleans a transaction log line by line and keeps its line structure: the
// three stamp fields go, start and end time lines become empty, the end of a
// transaction gets the printer's cut command.
std::string filterTransactionLogLines(std::string_view text);

}  // namespace varnel::textfilter
