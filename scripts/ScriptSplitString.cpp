/*
 * Splits text by searching again from the end of the last match, so matches never overlap.
 */
#include "scripts/ScriptSplitString.h"

namespace varnel::scrivane {

std::vector<std::string> SplitString(std::string_view text, std::string_view delimiter)
{
    std::vector<std::string> pieces(1);
    if (text.empty()) {
        return pieces;
    }
    if (delimiter.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    std::size_t pos = 0;
    for (;;) {
        const std::size_t found = text.find(delimiter, pos);
        if (found == std::string_view::npos) {
            break;
        }
        pieces.emplace_back(text.substr(pos, found - pos));
        pos = found + delimiter.size();
    }
    // For "a,b," pos ends at 4, the text's size, and nothing is added; for "a,b" this adds b.
    if (pos < text.size()) {
        pieces.emplace_back(text.substr(pos));
    }
    return pieces;
}

} // namespace varnel::scrivane
