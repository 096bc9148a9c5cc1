#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::scrivane {

// Reads one script line token by token. Blanks are spaces and TABs; a token
// runs up to the next blank; "#" where a token would start makes the rest of
// the line a comment.
class ScriptLineTokens {
public:
    explicit ScriptLineTokens(std::string_view line);

    // The next token, or none when the line is used up (or only a comment is left).
    std::optional<std::string_view> next();

    // What is left of the line, stripped of blanks at both ends; the line is used up afterwards.
    std::string_view takeRest();

private:
    std::string_view rest_;
};

std::string_view stripBlanks(std::string_view text);
// Names and keywords in lower case, by the system's code page.
std::string toLowerName(std::string_view text);

// A signed 32-bit decimal with an optional sign (blanks around it are allowed);
// none for anything else, also for values out of range.
std::optional<int32_t> parseScriptLong(std::string_view text);

// The characters between the surrounding double quotes of a text of at least
// two characters; none when the text is not quoted so.
std::optional<std::string_view> parseScriptBuffer(std::string_view text);

// The operator a word names, or none.
std::optional<int32_t> parseScriptOperator(std::string_view word);

} // namespace varnel::scrivane
