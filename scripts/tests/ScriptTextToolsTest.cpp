/*
 * Checks the text and number helpers that scripts are built on, without a parser, thread or
 * controller. Lines are split into tokens, literals and operators are turned into values, and
 * texts and longs are then compared or calculated. Most tests walk a table of inputs next to the
 * expected result, and the last one tries the calculation around the limits of a long against
 * exact 64-bit arithmetic. Input that does not fit gives an empty optional or an error code, not a
 * clipped value.
 */
#include "scripts/IPCScriptTypes.h"
#include "scripts/ScriptCalculation.h"
#include "scripts/ScriptLineTokens.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace varnel::scrivane {
namespace {

TEST(ScriptLineTokens, BlanksSeparateAndHashStartsACommentOnlyAtATokenStart)
{
    // The # inside a#b belongs to the token, while the one after a blank ends the line, so the =
    // and 1 behind it are not seen. Asking again after the end keeps giving nothing.
    ScriptLineTokens tokens(" \tif  a#b\t=\tc # rest = 1 ");
    std::vector<std::string> seen;
    while (const auto token = tokens.next()) {
        seen.emplace_back(*token);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"if", "a#b", "=", "c"}));
    EXPECT_FALSE(tokens.next().has_value());

    ScriptLineTokens rest("const long x =   5 # c  ");
    // Skips const, long, x and =, which leaves the value.
    for (int i = 0; i < 4; ++i) {
        rest.next();
    }
    // takeRest trims the blanks at both ends but does not look for comments, so the # stays in the
    // result. It also uses the line up.
    EXPECT_EQ(rest.takeRest(), "5 # c");
    EXPECT_FALSE(rest.next().has_value());
}

TEST(ScriptLineTokens, LongValues)
{
    const struct {
        std::string text;
        // Empty when the text is refused. Blanks around the number, a plus sign and leading zeros
        // are accepted; a value one past either limit is refused, not clipped. The lowest long is
        // written as -2147483647 - 1 because 2147483648 does not fit an int.
        std::optional<int32_t> value;
    } cases[] = {
        {"0", 0},
        {"-2147483648", -2147483647 - 1},
        {"2147483647", 2147483647},
        {"+12", 12},
        {" 7 ", 7},
        {"000000000000000000000000042", 42},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseScriptLong(c.text), c.value) << c.text;
    }
}

TEST(ScriptLineTokens, BufferValuesAndOperators)
{
    EXPECT_EQ(parseScriptBuffer("\"\""), std::optional<std::string_view>(""));
    // The first and last quote are taken off and what lies between is kept as it stands, with no
    // escapes. A lone quote cannot serve as both ends.
    EXPECT_EQ(parseScriptBuffer("\"a\"b\""), std::optional<std::string_view>("a\"b"));
    EXPECT_FALSE(parseScriptBuffer("\"").has_value());
    EXPECT_FALSE(parseScriptBuffer("abc").has_value());
    EXPECT_FALSE(parseScriptBuffer("\"abc").has_value());
    EXPECT_EQ(parseScriptOperator("<>"), 2);
    EXPECT_EQ(parseScriptOperator("/"), 10);
    // Equality is written with a single = in scripts.
    EXPECT_FALSE(parseScriptOperator("==").has_value());
}

TEST(ScriptCalculation, TextComparesByCodePageCharacter)
{
    // Expected orders from the code page's Unicode mapping (Python's cp1257 codec).
    const struct {
        std::string a;
        std::string b;
        // The exact result, not just its sign. When one text is the start of the other, the
        // shorter is smaller, and a zero byte counts as a character.
        int32_t expected;
    } cases[] = {
        {"ab", "ab", 0},
        {"ab", "abc", -1},
        {"b", "abc", 1},
        {"\x7F", "\x80", -1},
        {"\x80", "\xA8", 1},  // U+20AC against U+00D8: byte order would say -1
        {"\xA8", "\xAA", -1}, // U+00D8 against U+0156
        {"\xC0", "\xFF", -1}, // U+0104 against U+02D9
        {"\xFF", "\xE0", 1},  // U+02D9 against U+0105
        {"\x81", "\x80", 1},  // an undefined byte against U+20AC
        {"\x81", "\x83", -1}, // two undefined bytes keep their byte order
        {std::string("a\0", 2), "a", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareScriptText(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapping the texts must turn the sign around, which catches a comparison that treats its
        // two sides differently.
        EXPECT_EQ(compareScriptText(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(ScriptCalculation, ExtremesNeverOverflow)
{
    const int32_t values[] = {-2147483647 - 1, -2147483647, -2, -1, 0, 1, 2, 2147483646, 2147483647};
    for (const int32_t a : values) {
        for (const int32_t b : values) {
            for (int32_t op = 0; op <= 12; ++op) {
                // A marker value that shows whether a failed calculation left the result alone.
                int32_t result = 12345;
                const int32_t code = calculateLong(op, a, b, result);
                // In 64 bits none of these results can overflow; the largest product is 2 to the
                // power of 62.
                const int64_t wa = a;
                const int64_t wb = b;
                if (op == opAdd || op == opSubtract || op == opMultiply || op == opDivide) {
                    // Checked first, because the exact quotient below would be undefined for a
                    // zero divisor.
                    if (op == opDivide && b == 0) {
                        EXPECT_EQ(code, 6);
                        continue;
                    }
                    const int64_t exact = op == opAdd        ? wa + wb
                                          : op == opSubtract ? wa - wb
                                          : op == opMultiply ? wa * wb
                                                             : wa / wb;
                    // Division can get here too: the lowest long divided by -1 is 2147483648, one
                    // too large.
                    if (exact < INT32_MIN || exact > INT32_MAX) {
                        EXPECT_EQ(code, 8);
                        EXPECT_EQ(result, 12345);
                    } else {
                        EXPECT_EQ(code, 0);
                        EXPECT_EQ(result, exact);
                    }
                } else if (op >= opEquals && op <= opLessOrEquals) {
                    EXPECT_EQ(code, 0);
                    // Truth is -1 for longs, and a comparison cannot fail.
                    EXPECT_TRUE(result == 0 || result == -1);
                } else {
                    // Numbers that are neither arithmetic nor a comparison, such as 11, are
                    // refused.
                    EXPECT_EQ(code, 7);
                }
            }
        }
    }
}

} // namespace
} // namespace varnel::scrivane
