/*
 * Turns the text of a script line into tokens, numbers, quoted texts and operator codes.
 * ScriptLineTokens keeps only the unread part of the line, which next() and takeRest() shorten, so
 * calls must follow the order of the line. The views handed out point into the caller's text,
 * which must outlive them. The parse functions keep no state and answer none for text they do not
 * accept.
 */
#include "scripts/ScriptLineTokens.h"

#include "platform/CodePage1257.h"
#include "scripts/IPCScriptTypes.h"

#include <array>
#include <utility>

namespace varnel::scrivane {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

std::string_view stripBlanks(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

std::string toLowerName(std::string_view text)
{
    return platform::CodePage1257::toLower(text);
}

ScriptLineTokens::ScriptLineTokens(std::string_view line) : rest_(line) {}

std::optional<std::string_view> ScriptLineTokens::next()
{
    rest_ = stripBlanks(rest_);
    if (rest_.empty()) {
        return std::nullopt;
    }
    // Only a # at a token's start counts: "a#b" is one token, while "a #b" yields a and then ends.
    if (rest_.front() == '#') {
        rest_ = {};
        return std::nullopt;
    }
    std::size_t end = 0;
    while (end < rest_.size() && !isBlank(rest_[end])) {
        ++end;
    }
    const std::string_view token = rest_.substr(0, end);
    // A token that reaches the end has no blank after it, and substr(end + 1) would then throw.
    rest_ = end < rest_.size() ? stripBlanks(rest_.substr(end + 1)) : std::string_view{};
    return token;
}

std::string_view ScriptLineTokens::takeRest()
{
    // There is no check for # here, so the rest may contain one, and a trailing comment becomes
    // part of it.
    const std::string_view rest = stripBlanks(rest_);
    rest_ = {};
    return rest;
}

std::optional<int32_t> parseScriptLong(std::string_view text)
{
    text = stripBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // Accumulated as a magnitude with a cap, so no digit string can overflow.
    constexpr int64_t kMaxMagnitude = 2147483648LL;
    int64_t magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > kMaxMagnitude) {
            return std::nullopt;
        }
    }
    const int64_t value = negative ? -magnitude : magnitude;
    // The cap lets 2147483648 through for the sake of -2147483648; without a minus sign it is
    // refused here.
    if (value > 2147483647LL) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

std::optional<std::string_view> parseScriptBuffer(std::string_view text)
{
    // The size check keeps a lone quote from serving as both ends.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
        return std::nullopt;
    }
    return text.substr(1, text.size() - 2);
}

std::optional<int32_t> parseScriptOperator(std::string_view word)
{
    static constexpr std::array<std::pair<std::string_view, int32_t>, 11> kOperators{{
        {"=", opEquals},
        {"!=", opNotEquals},
        {"<>", opNotEquals},
        {">", opLarger},
        {"<", opLess},
        {">=", opLargerOrEquals},
        {"<=", opLessOrEquals},
        {"+", opAdd},
        {"-", opSubtract},
        {"*", opMultiply},
        {"/", opDivide},
    }};
    for (const auto& [text, op] : kOperators) {
        if (text == word) {
            return op;
        }
    }
    return std::nullopt;
}

} // namespace varnel::scrivane
