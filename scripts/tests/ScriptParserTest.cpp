/*
 * Runs whole script texts through IPCScriptParser and checks what comes back: the code, the error
 * text and the thread built so far. Most tests go through parse(), which gives each script a fresh
 * parser and gathers the three results in a ParseOutcome. An error text names the code and line,
 * then the message, a CR LF and the failing line; the table test rebuilds it from an ErrorCase and
 * lineOf(). No script is executed: commands, variables and ports are examined through the thread's
 * getters.
 */
#include "scripts/IPCScriptCommandCall.h"
#include "scripts/IPCScriptParser.h"
#include "scripts/IPCScriptVariableBuffer.h"
#include "scripts/IPCScriptVariableLong.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnel {
namespace {

// Results of one parse. The thread is kept on failure too, so tests can look at what the script
// had added before the error.
struct ParseOutcome {
    int32_t code = 0;
    std::string error;
    std::shared_ptr<IPCScriptThread> thread;
};

ParseOutcome parse(const std::string& text)
{
    IPCScriptParser parser;
    ParseOutcome out;
    // A marker text: finding it afterwards shows that a successful parse leaves the caller's error
    // string alone.
    out.error = "untouched";
    out.code = parser.parseScript(text, out.thread, out.error);
    return out;
}

struct ErrorCase {
    std::string script;
    int32_t code;
    int32_t line;
    std::string message;
};

// Returns the given line, counted from 1, without its CR LF. The script must have that many lines:
// a missed find() gives npos, and adding 2 wraps it round to position 1.
std::string lineOf(const std::string& script, int32_t line)
{
    std::size_t pos = 0;
    for (int32_t i = 1; i < line; ++i) {
        pos = script.find("\r\n", pos) + 2;
    }
    const auto end = script.find("\r\n", pos);
    return script.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

std::string repeated(const std::string& line, int32_t times)
{
    std::string text;
    text.reserve(line.size() * static_cast<std::size_t>(times));
    for (int32_t i = 0; i < times; ++i) {
        text += line;
    }
    return text;
}

// Errors 4 and 12 cannot arise from a script: every refusal of addVar and
// addPort is caught by an earlier check of the same line.
TEST(ScriptParser, EveryReachableErrorHasItsNumberMessageAndLine)
{
    // One byte more than kIPCScriptMaxBufferBytes, so the well-quoted constant is refused for its
    // size, with error 10.
    const std::string big(1048577, 'x');
    // The command list is full after kIPCScriptMaxCommands calls of sub a.
    const std::string fullList = "sub a\r\n" + repeated("a\r\n", kIPCScriptMaxCommands);
    const std::vector<ErrorCase> cases = {
        {"var int x", 1, 1, "Invalid variable type 'int'."},
        {"const Word x = 5", 1, 1, "Invalid variable type 'word'."},
        {"var long x\r\nvar buf X", 2, 2, "Object 'x' was already defined."},
        {"port 1 p\r\nconst long P = 1", 2, 2, "Object 'p' was already defined."},
        {"sub s\r\nport 1 S", 2, 2, "Object 's' was already defined."},
        {"sub main\r\nsub Main", 2, 2, "Object 'main' was already defined."},
        {"sub return", 2, 1, "Object 'return' was already defined."},
        {"var long", 3, 1, "Identifier expected."},
        {"const", 3, 1, "Identifier expected."},
        {"port 5", 3, 1, "Identifier expected."},
        {"sub", 3, 1, "Identifier expected."},
        {"const long x 5", 5, 1, "'=' expected."},
        {"const long x # = 5", 5, 1, "'=' expected."},
        {"const long x =5", 5, 1, "'=' expected."},
        {"const long x =", 6, 1, "Constant value expected."},
        {"const buf x =    ", 6, 1, "Constant value expected."},
        {"var long x = 5", 7, 1, "End of line expected."},
        {"sub a b", 7, 1, "End of line expected."},
        {"end now", 7, 1, "End of line expected."},
        {"var long x\r\nx = x + x x", 7, 2, "End of line expected."},
        {"const long x = 5 # five", 8, 1, "Long value expected."},
        {"const long x = 2147483648", 8, 1, "Long value expected."},
        {"const long x = 12a", 8, 1, "Long value expected."},
        {"port abc p", 8, 1, "Long value expected."},
        {"port", 8, 1, "Long value expected."},
        {"const buf b = abc", 9, 1, "Buffer value expected."},
        {"const buf b = \"", 9, 1, "Buffer value expected."},
        {"const buf b = \"" + big + "\"", 10, 1, "Internal error."},
        {"port 1 a\r\nport 1 b", 11, 2, "Port ID is already in use."},
        {"foo = x", 13, 1, "Unknown identifier 'foo'."},
        {fullList + "a", 14, kIPCScriptMaxCommands + 2, "Internal error."},
        {fullList + "var long x\r\nif x = x then a", 14, kIPCScriptMaxCommands + 3, "Internal error."},
        {"Main\r\nsub main", 13, 1, "Unknown identifier 'main'."},
        {"If x = x then s", 18, 1, "'x' is not valid operand."},
        {"port 1 p Handler", 15, 1, "Method 'handler' was not previously defined."},
        {"var long x\r\nx + x", 16, 2, "Operator '=' expected."},
        {"var long x\r\nx", 16, 2, "Operator '=' expected."},
        {"var long x\r\nif x", 16, 2, "Operator '' expected."},
        {"var long x\r\nx =", 17, 2, "Operand expected."},
        {"var long x\r\nx = x +", 17, 2, "Operand expected."},
        {"getlen", 17, 1, "Operand expected."},
        {"var long x\r\ngetlen x", 17, 2, "Operand expected."},
        {"if", 17, 1, "Operand expected."},
        {"var long x\r\nif x = # x", 17, 2, "Operand expected."},
        {"var long x\r\nx = Y", 18, 2, "'y' is not valid operand."},
        {"var long x\r\nx = x + Q", 18, 2, "'q' is not valid operand."},
        {"getlen nothing x", 18, 1, "'nothing' is not valid operand."},
        {"var long x\r\nif x = y then s", 18, 2, "'y' is not valid operand."},
        {"var long x\r\nx = x % x", 19, 2, "'%' is not valid operator."},
        {"var long x\r\nx = x Junk", 19, 2, "'junk' is not valid operator."},
        {"var long x\r\nif x Is x then s", 19, 2, "'is' is not valid operator."},
        {"port 1 P\r\nvar long x\r\ngetlen p x", 20, 3, "'p' is not a valid variable."},
        {"port 1 p\r\nvar long x\r\ngetlen x P", 20, 3, "'p' is not a valid variable."},
        {"var long x\r\nsub s\r\nif x = x Then s", 21, 3, "Expected keyword: then"},
        {"var long x\r\nif x = x", 21, 2, "Expected keyword: then"},
        {"var long x\r\nsub s\r\nif x = x then s ELSE s", 21, 3, "Expected keyword: else"},
        {"port 1 p\r\nevent p", 22, 2, "Method name expected."},
        {"var long x\r\nif x = x then", 22, 2, "Method name expected."},
        {"var long x\r\nsub s\r\nif x = x then s else", 22, 3, "Method name expected."},
        {"port 1 p\r\nevent P Foo", 23, 2, "Method 'Foo' was not previously defined."},
        {"var long x\r\nif x = x then Later", 23, 2, "Method 'Later' was not previously defined."},
        {"var long x\r\nsub s\r\nif x = x then s else Nope", 23, 3, "Method 'Nope' was not previously defined."},
        {"event Q s", 24, 1, "Port 'q' was not previously defined."},
        {"event", 24, 1, "Port '' was not previously defined."},
        {"var long x\r\nevent x s", 24, 2, "Port 'x' was not previously defined."},
    };
    for (const auto& c : cases) {
        // The trace is cut because some scripts are over a megabyte long.
        SCOPED_TRACE(c.script.size() > 200 ? c.script.substr(0, 200) : c.script);
        const auto out = parse(c.script);
        EXPECT_EQ(out.code, c.code);
        EXPECT_EQ(out.error, "Error " + std::to_string(c.code) + " at line " + std::to_string(c.line) + ": " +
                                 c.message + "\r\n" + lineOf(c.script, c.line));
        EXPECT_NE(out.thread, nullptr);
    }
}

TEST(ScriptParser, ErrorTextEndsWithTheFailingLineAsWritten)
{
    const std::string script = "var long a\r\n# note\r\n   A  =   B\t";
    const auto out = parse(script);
    EXPECT_EQ(out.code, 18);
    EXPECT_EQ(out.error, "Error 18 at line 3: 'b' is not valid operand.\r\n   A  =   B\t");
}

TEST(ScriptParser, EmptyScriptParsesToAnEmptyThread)
{
    for (const std::string text : {"", "\r\n", "   \r\n# only a comment\r\n\t"}) {
        const auto out = parse(text);
        EXPECT_EQ(out.code, 0);
        EXPECT_EQ(out.error, "untouched");
        ASSERT_NE(out.thread, nullptr);
        EXPECT_TRUE(out.thread->getCommands().empty());
        // Without a sub main the address stays -1; 0 would be a real address.
        EXPECT_EQ(out.thread->mainSubAddress(), -1);
    }
}

TEST(ScriptParser, LinesEndOnlyAtCarriageReturnLineFeed)
{
    // A lone LF is not a blank, so x, LF and var form one name, and the word long after it is
    // surplus: error 7. The same goes for a lone CR.
    EXPECT_EQ(parse("var long x\nvar long y").code, 7);
    EXPECT_EQ(parse("var long x\rvar long y").code, 7);
    EXPECT_EQ(parse("var long x\r\nvar long y\r\n").code, 0);

    // Where the unknown word "bad" stands tells how the text was cut.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"bad", "Error 13 at line 1: Unknown identifier 'bad'.\r\nbad"},
        {"bad\r\n", "Error 13 at line 1: Unknown identifier 'bad'.\r\nbad"},
        {"\r\nbad", "Error 13 at line 2: Unknown identifier 'bad'.\r\nbad"},
        {"# one\r\n\r\n\r\nbad\r\nbad", "Error 13 at line 4: Unknown identifier 'bad'.\r\nbad"},
        {"\t \r\n\r\n  bad ", "Error 13 at line 3: Unknown identifier 'bad'.\r\n  bad "},
        {"\rbad", "Error 13 at line 1: Unknown identifier '\rbad'.\r\n\rbad"},
        {"bad\n\r\n", "Error 13 at line 1: Unknown identifier 'bad\n'.\r\nbad\n"},
        {"end\r", "Error 13 at line 1: Unknown identifier 'end\r'.\r\nend\r"},
    };
    // The line number shows how many CR LF pairs came before: empty and comment lines count as
    // well. With two bad lines, only the first is reported.
    for (const auto& c : cases) {
        const auto out = parse(c.text);
        EXPECT_EQ(out.error, c.error) << c.text;
    }
}

TEST(ScriptParser, KeywordsIgnoreCaseButThenAndElseDoNot)
{
    const auto ok = parse("VAR LONG X\r\nvar long y\r\nSub Go\r\nEND\r\nIF x <> Y then GO else go");
    EXPECT_EQ(ok.code, 0) << ok.error;
    // The two commands are END and the IF; declarations and sub lines add none.
    EXPECT_EQ(ok.thread->getCommands().size(), 2U);
    EXPECT_EQ(ok.thread->getCommands()[1]->getCommandType(), scIf);
}

TEST(ScriptParser, AcceptsEveryOperatorInConditionsAndAssignments)
{
    // The parser takes arithmetic operators in conditions just as it takes comparisons in
    // assignments. An operator that a command does not take has its own execution code,
    // kIPCScriptCodeOperatorNotAllowed.
    for (const std::string op : {"=", "!=", "<>", ">", "<", ">=", "<=", "+", "-", "*", "/"}) {
        SCOPED_TRACE(op);
        const auto out = parse("var long a\r\nsub s\r\nend\r\nif a " + op + " a then s\r\na = a " + op + " a");
        EXPECT_EQ(out.code, 0) << out.error;
    }
}

TEST(ScriptParser, DeclarationsAndSubsBuildTheThread)
{
    const std::string script =
        "const long Limit = -42\r\n"
        "const buf greeting = \"say \"hi\" # not a comment\"\r\n"
        "const buf empty = \"\"\r\n"
        "var buf data\r\n"
        "sub handler\r\n"
        "end\r\n"
        "port 7 Out handler\r\n"
        "port 8 in\r\n"
        "event in handler\r\n"
        "sub main\r\n"
        "data = greeting\r\n"
        "getlen data limit\r\n"
        "handler\r\n"
        "return\r\n";
    const auto out = parse(script);
    ASSERT_EQ(out.code, 0) << out.error;
    const auto& thread = *out.thread;
    ASSERT_EQ(thread.getVars().size(), 4U);
    // static_cast does not check the type, so these indexes must follow the order of the
    // declarations in the script.
    const auto& limit = static_cast<const IPCScriptVariableLong&>(*thread.getVars()[0]);
    EXPECT_EQ(limit.getName(), "limit");
    EXPECT_TRUE(limit.isConst());
    EXPECT_EQ(limit.getValue(), -42);
    auto& greeting = static_cast<IPCScriptVariableBuffer&>(*thread.getVars()[1]);
    // Only the outermost quotes are removed; the inner ones and the # belong to the value.
    EXPECT_EQ(greeting.getValue().view(), "say \"hi\" # not a comment");
    auto& empty = static_cast<IPCScriptVariableBuffer&>(*thread.getVars()[2]);
    EXPECT_TRUE(empty.getValue().isEmpty());
    EXPECT_FALSE(thread.getVars()[3]->isConst());

    ASSERT_EQ(thread.getPorts().size(), 2U);
    EXPECT_EQ(thread.getPorts()[0]->portName(), "out");
    EXPECT_EQ(thread.getPorts()[0]->portId(), 7);
    EXPECT_EQ(thread.getPorts()[0]->handlerId(), 0);
    EXPECT_EQ(thread.getPorts()[1]->handlerId(), 0);

    // Command 0 is the end of handler, so main starts at address 1. Its own four commands are the
    // assignment, getlen, the call of handler and return.
    EXPECT_EQ(thread.mainSubAddress(), 1);
    ASSERT_EQ(thread.getCommands().size(), 5U);
    EXPECT_EQ(thread.getCommands()[0]->getCommandType(), scCall);
    // Both end and return become a call to the return address, while a sub's name becomes a call
    // to the address where that sub starts.
    EXPECT_EQ(static_cast<const IPCScriptCommandCall&>(*thread.getCommands()[0]).callAddress(),
              kIPCScriptReturnAddress);
    EXPECT_EQ(thread.getCommands()[1]->getCommandType(), scSet);
    EXPECT_EQ(thread.getCommands()[2]->getCommandType(), scGetLen);
    EXPECT_EQ(static_cast<const IPCScriptCommandCall&>(*thread.getCommands()[3]).callAddress(), 0);
    EXPECT_EQ(static_cast<const IPCScriptCommandCall&>(*thread.getCommands()[4]).callAddress(),
              kIPCScriptReturnAddress);
}

TEST(ScriptParser, NamesFoldCaseByTheCodePage)
{
    // 0xC0 is capital A with ogonek, 0xE0 its small letter.
    const auto out = parse("var long \xC0ra\r\n\xE0RA = \xC0ra\r\nport 1 \xC0\r\nvar long \xE0");
    EXPECT_EQ(out.code, 2);
    EXPECT_EQ(out.error, "Error 2 at line 4: Object '\xE0' was already defined.\r\nvar long \xE0");
    EXPECT_EQ(out.thread->getVars()[0]->getName(), "\xE0ra");
}

TEST(ScriptParser, AVariableMayTakeASubsNameAndThenTheLineIsACall)
{
    const auto out = parse("sub tick\r\nend\r\nvar long tick\r\ntick");
    // The call wins when a name is both sub and variable; read as an assignment, the lone tick
    // would fail with error 16 for its missing =. A port may not reuse a sub's name: that is error
    // 2 in the table above.
    ASSERT_EQ(out.code, 0) << out.error;
    EXPECT_EQ(out.thread->getCommands().back()->getCommandType(), scCall);
}

TEST(ScriptParser, MainOnTheLastLinePointsPastTheCommands)
{
    const auto out = parse("var long a\r\na = a\r\nsub main");
    ASSERT_EQ(out.code, 0);
    EXPECT_EQ(out.thread->mainSubAddress(), 1);

    // Even after the longest command list, a sub's address is no return.
    const auto longest = parse("sub a\r\n" + repeated("a\r\n", kIPCScriptMaxCommands) + "sub main\r\nport 1 p main");
    ASSERT_EQ(longest.code, 0) << longest.error.substr(0, 80);
    EXPECT_EQ(longest.thread->mainSubAddress(), kIPCScriptMaxCommands);
    // With one more command allowed, main could start at 1000000, and calling it would return from
    // the current sub instead.
    EXPECT_LT(longest.thread->mainSubAddress(), kIPCScriptReturnAddress);
    EXPECT_EQ(longest.thread->getPorts()[0]->handlerId(), kIPCScriptMaxCommands);
}

TEST(ScriptParser, AFailingLineLeavesNothingButEndOfLineErrorsKeepTheirEffect)
{
    auto out = parse("var long a\r\nport 1 p\r\nconst long b = x");
    // The value is refused before b is added, so only a remains.
    EXPECT_EQ(out.code, 8);
    EXPECT_EQ(out.thread->getVars().size(), 1U);

    out = parse("var long a\r\nvar long b extra");
    // The surplus word is noticed after b has been added, so b stays. The assignment and the sub
    // below keep their effect in the same way.
    EXPECT_EQ(out.code, 7);
    ASSERT_EQ(out.thread->getVars().size(), 2U);
    EXPECT_EQ(out.thread->getVars()[1]->getName(), "b");

    out = parse("var long a\r\na = a + a junk");
    EXPECT_EQ(out.code, 7);
    EXPECT_EQ(out.thread->getCommands().size(), 1U);

    out = parse("sub main junk");
    EXPECT_EQ(out.code, 7);
    EXPECT_EQ(out.thread->mainSubAddress(), 0);
}

TEST(ScriptParser, AHandlerDeclaredLaterAttachesThroughEvent)
{
    // A port line can name only a sub declared above it; event sets the handler once both exist.
    EXPECT_EQ(parse("port 1 p h\r\nsub h").code, 15);
    const auto out = parse("port 1 p\r\nsub h\r\nend\r\nevent p h");
    ASSERT_EQ(out.code, 0);
    EXPECT_EQ(out.thread->getPorts()[0]->handlerId(), 0);
}

TEST(ScriptParser, OneParserParsesManyScriptsIndependently)
{
    IPCScriptParser parser;
    std::shared_ptr<IPCScriptThread> first;
    std::shared_ptr<IPCScriptThread> second;
    std::string error;
    ASSERT_EQ(parser.parseScript("sub main\r\nend", first, error), 0);
    // Names left over from the first script would make this main a duplicate and give error 2.
    ASSERT_EQ(parser.parseScript("sub main\r\nmain\r\nend", second, error), 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->getCommands().size(), 1U);
    EXPECT_EQ(second->getCommands().size(), 2U);
}

TEST(ScriptParser, RefusesOversizedScriptText)
{
    std::string text(IPCScriptParser::kMaxScriptBytes + 1, ' ');
    const auto out = parse(text);
    EXPECT_EQ(out.code, IPCScriptParser::kErrorScriptTooLarge);
    EXPECT_EQ(out.error.rfind("Error 25 at line 0: ", 0), 0U);
    // One byte less is exactly kMaxScriptBytes, which is still accepted.
    text.pop_back();
    EXPECT_EQ(parse(text).code, 0);
}

} // namespace
} // namespace varnel
