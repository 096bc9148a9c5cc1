/*
 * Compiles script text in one pass, line by line, into the variables, ports and commands of a new
 * thread. parseLine picks the statement from the first word, the statement's parser consumes its
 * tokens, and tokens left over are an error. Names become list positions and sub names become
 * command addresses while a line is read, so a name must be declared above the line that uses it.
 * The thread being filled and the sub tables are shared by the parse methods and are set up anew
 * by parseScript, which must therefore run first. The first failing line ends the parse.
 */
#include "scripts/IPCScriptParser.h"

#include "scripts/IPCScriptCommandCall.h"
#include "scripts/IPCScriptCommandGetLen.h"
#include "scripts/IPCScriptCommandIf.h"
#include "scripts/IPCScriptCommandSet.h"
#include "scripts/IPCScriptVariableBuffer.h"
#include "scripts/IPCScriptVariableLong.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace varnel {

using scrivane::ScriptLineTokens;
using scrivane::toLowerName;

namespace {

// Puts word in place of the first %s; a message without one comes back unchanged. With the word x,
// "'%s' is not valid operand." becomes "'x' is not valid operand."
std::string withWord(std::string_view message, std::string_view word)
{
    std::string text(message);
    const auto at = text.find("%s");
    if (at != std::string::npos) {
        text.replace(at, 2, word);
    }
    return text;
}

} // namespace

// A variable first, then a port; the name is taken in lower case.
std::optional<IPCScriptParser::Operand> IPCScriptParser::resolveOperand(std::string name) const
{
    // Both lookups lower-case their argument in place, so this works on its own copy of the name.
    if (const int32_t var = thread_->findVarByName(name); var >= 0) {
        return Operand{optVar, var};
    }
    if (const int32_t port = thread_->findPortByName(name); port >= 0) {
        return Operand{optPort, port};
    }
    return std::nullopt;
}

// Gives 17 when the line has ended and 18 for an unknown name. The caller's operand is written
// only on success.
IPCScriptParser::LineError IPCScriptParser::readOperand(ScriptLineTokens& tokens, Operand& operand,
                                                        bool variableOnly) const
{
    const auto token = tokens.next();
    if (!token) {
        return {17, "Operand expected."};
    }
    const std::string name = toLowerName(*token);
    const auto found = resolveOperand(name);
    if (!found) {
        return {18, withWord("'%s' is not valid operand.", name)};
    }
    if (variableOnly && found->type != optVar) {
        return {20, withWord("'%s' is not a valid variable.", name)};
    }
    operand = *found;
    return {};
}

// Because "return" is entered as a sub, the address can also be kIPCScriptReturnAddress, so a
// branch may name it to go back to the caller.
IPCScriptParser::LineError IPCScriptParser::readSub(ScriptLineTokens& tokens, int32_t& address) const
{
    const auto token = tokens.next();
    if (!token) {
        return {22, "Method name expected."};
    }
    const int32_t sub = findSubByName(*token);
    if (sub < 0) {
        // The only message that shows the name as written.
        return {23, withWord("Method '%s' was not previously defined.", *token)};
    }
    address = subs_[static_cast<std::size_t>(sub)].address;
    return {};
}

int32_t IPCScriptParser::parseScript(std::string_view scriptData, std::shared_ptr<IPCScriptThread>& resultScript,
                                     std::string& errorString)
{
    thread_ = std::make_shared<IPCScriptThread>();
    subs_.clear();
    subByName_.clear();
    // Entry 0 of subs_, matching the index stored in subByName_. As a listed sub it can be called
    // like any other, and a script can't declare a sub or port of that name.
    subs_.push_back({"return", kIPCScriptReturnAddress});
    subByName_.emplace("return", 0);
    // Handed over before any line is parsed, so the caller keeps the partly filled thread after an
    // error, when thread_ has dropped its share.
    resultScript = thread_;

    if (scriptData.size() > kMaxScriptBytes) {
        errorString = "Error " + std::to_string(kErrorScriptTooLarge) + " at line 0: Script text too large.\r\n";
        thread_.reset();
        return kErrorScriptTooLarge;
    }

    // Lines end only at CR LF; a text ending in CR LF has no empty line after it.
    constexpr std::string_view kLineEnd = "\r\n";
    std::size_t number = 0;
    for (std::size_t pos = 0; pos < scriptData.size();) {
        // Without a further CR LF, find gives npos and min cuts it to the text's size. For
        // "a\r\nb" the first line ends at 1 and the next starts at 3; that one ends at 4, pos
        // becomes 6 and the loop stops.
        const std::size_t end = std::min(scriptData.find(kLineEnd, pos), scriptData.size());
        const std::string_view line = scriptData.substr(pos, end - pos);
        pos = end + kLineEnd.size();
        ++number;
        const LineError error = parseLine(line);
        if (error.code != 0) {
            errorString = "Error " + std::to_string(error.code) + " at line " + std::to_string(number) + ": " +
                          error.message + "\r\n";
            errorString += line;
            thread_.reset();
            return error.code;
        }
    }
    thread_.reset();
    return 0;
}

// Gives a position in subs_, not an address; -1 when the name is unknown.
int32_t IPCScriptParser::findSubByName(std::string_view name) const
{
    const auto it = subByName_.find(toLowerName(name));
    return it == subByName_.end() ? -1 : it->second;
}

IPCScriptParser::LineError IPCScriptParser::checkNewIdentifier(const std::string& name, bool subsToo) const
{
    if (name.empty()) {
        return {3, "Identifier expected."};
    }
    if (resolveOperand(name) || (subsToo && findSubByName(name) >= 0)) {
        return {2, withWord("Object '%s' was already defined.", name)};
    }
    return {};
}

IPCScriptParser::LineError IPCScriptParser::appendCommand(std::unique_ptr<IIPCScriptCommand> command)
{
    if (!thread_->addCommand(std::move(command))) {
        return {14, "Internal error."};
    }
    return {};
}

// The order of the tests decides what a word means: keywords come first, then subs, then variables
// and ports. A line starting with a name shared by a variable and a sub is thus read as a call.
IPCScriptParser::LineError IPCScriptParser::parseLine(std::string_view line)
{
    ScriptLineTokens tokens(line);
    const auto first = tokens.next();
    if (!first) {
        return {};
    }
    const std::string keyword = toLowerName(*first);
    LineError error;
    if (keyword == "var" || keyword == "const") {
        error = parseVariable(tokens, keyword == "const");
    } else if (keyword == "port") {
        error = parsePort(tokens);
    } else if (keyword == "event") {
        error = parseEvent(tokens);
    } else if (keyword == "sub") {
        error = parseSub(tokens);
    } else if (keyword == "end") {
        // A return is an ordinary command and a sub line adds none, so without this line a sub
        // runs on into the commands after it.
        auto command = std::make_unique<IPCScriptCommandCall>();
        command->initAsReturn(thread_.get());
        error = appendCommand(std::move(command));
    } else if (keyword == "getlen") {
        error = parseGetLen(tokens);
    } else if (keyword == "if") {
        error = parseIf(tokens);
    } else if (const int32_t sub = findSubByName(keyword); sub >= 0) {
        auto command = std::make_unique<IPCScriptCommandCall>();
        command->init(thread_.get(), subs_[static_cast<std::size_t>(sub)].address);
        error = appendCommand(std::move(command));
    } else if (const auto target = resolveOperand(keyword)) {
        error = parseAssignment(tokens, *target);
    } else {
        return {13, withWord("Unknown identifier '%s'.", keyword)};
    }
    // Looked at only when the statement parsed, so an earlier error isn't replaced by 7.
    if (error.code == 0 && tokens.next()) {
        error = {7, "End of line expected."};
    }
    return error;
}

// The name is checked before the type, so "var foo" takes foo as the type and fails with 3 for the
// absent name, not with 1.
IPCScriptParser::LineError IPCScriptParser::parseVariable(ScriptLineTokens& tokens, bool isConst)
{
    const std::string type = toLowerName(tokens.next().value_or(""));
    const std::string name = toLowerName(tokens.next().value_or(""));
    if (auto error = checkNewIdentifier(name, false); error.code != 0) {
        return error;
    }
    std::string_view value;
    if (isConst) {
        const auto equals = tokens.next();
        if (!equals || *equals != "=") {
            return {5, "'=' expected."};
        }
        // The value is the rest of the line and not one token. IPCScriptOperand::setValue refuses
        // constants, so they get their value here, during the parse.
        value = tokens.takeRest();
        if (value.empty()) {
            return {6, "Constant value expected."};
        }
    }
    std::unique_ptr<IIPCScriptVariable> variable;
    if (type == "long") {
        auto longVar = std::make_unique<IPCScriptVariableLong>();
        longVar->init(name, isConst);
        if (isConst) {
            const auto number = scrivane::parseScriptLong(value);
            if (!number) {
                return {8, "Long value expected."};
            }
            longVar->setValue(*number);
        }
        variable = std::move(longVar);
    } else if (type == "buf") {
        auto bufVar = std::make_unique<IPCScriptVariableBuffer>();
        bufVar->init(name, isConst);
        if (isConst) {
            const auto text = scrivane::parseScriptBuffer(value);
            if (!text) {
                return {9, "Buffer value expected."};
            }
            if (!text->empty() && bufVar->getValue().AppendStr(*text) == LinearDataBuffer::kNotAppended) {
                return {10, "Internal error."};
            }
        }
        variable = std::move(bufVar);
    } else {
        return {1, withWord("Invalid variable type '%s'.", type)};
    }
    if (!thread_->addVar(std::move(variable))) {
        return {4, "Internal error."};
    }
    return {};
}

IPCScriptParser::LineError IPCScriptParser::parsePort(ScriptLineTokens& tokens)
{
    const auto id = scrivane::parseScriptLong(tokens.next().value_or(""));
    if (!id) {
        return {8, "Long value expected."};
    }
    if (thread_->findPortById(*id) >= 0) {
        return {11, "Port ID is already in use."};
    }
    const std::string name = toLowerName(tokens.next().value_or(""));
    if (auto error = checkNewIdentifier(name, true); error.code != 0) {
        return error;
    }
    // -1 means that the port has no handler, and onPortMsg then ignores its messages. An event
    // line can set one later.
    int32_t handler = -1;
    if (const auto handlerToken = tokens.next()) {
        const std::string handlerName = toLowerName(*handlerToken);
        const int32_t sub = findSubByName(handlerName);
        if (sub < 0) {
            return {15, withWord("Method '%s' was not previously defined.", handlerName)};
        }
        handler = subs_[static_cast<std::size_t>(sub)].address;
    }
    auto port = std::make_unique<IPCScriptThreadPort>();
    port->init(thread_.get(), *id, name, handler);
    if (!thread_->addPort(std::move(port))) {
        return {12, "Internal error."};
    }
    return {};
}

// Sets or replaces the handler of a port declared above. This lets a port line come before the sub
// that serves it, which the port line's own handler name can't do.
IPCScriptParser::LineError IPCScriptParser::parseEvent(ScriptLineTokens& tokens)
{
    std::string portName = toLowerName(tokens.next().value_or(""));
    const int32_t port = thread_->findPortByName(portName);
    if (port < 0) {
        return {24, withWord("Port '%s' was not previously defined.", portName)};
    }
    int32_t address = -1;
    if (auto error = readSub(tokens, address); error.code != 0) {
        return error;
    }
    thread_->getPorts()[static_cast<std::size_t>(port)]->setHandlerId(address);
    return {};
}

IPCScriptParser::LineError IPCScriptParser::parseSub(ScriptLineTokens& tokens)
{
    const std::string name = toLowerName(tokens.next().value_or(""));
    if (auto error = checkNewIdentifier(name, true); error.code != 0) {
        return error;
    }
    // A sub's address is the index the next command will get: after five commands it is 5. With no
    // command following, the address lies past the list and a run there fails with
    // kErrorInvalidAddress.
    const auto address = static_cast<int32_t>(thread_->getCommands().size());
    // size() is the new entry's position only until push_back, so the index is entered first.
    // Being listed now, the sub can be called from its own lines.
    subByName_.emplace(name, static_cast<int32_t>(subs_.size()));
    subs_.push_back({name, address});
    if (name == "main") {
        thread_->setMainSubAddress(address);
    }
    return {};
}

IPCScriptParser::LineError IPCScriptParser::parseGetLen(ScriptLineTokens& tokens)
{
    Operand source;
    Operand target;
    if (auto error = readOperand(tokens, source, true); error.code != 0) {
        return error;
    }
    if (auto error = readOperand(tokens, target, true); error.code != 0) {
        return error;
    }
    auto command = std::make_unique<IPCScriptCommandGetLen>();
    command->init(thread_.get(), source.index, target.index);
    return appendCommand(std::move(command));
}

// Reads an operand, an operator, an operand, the word then and a sub, with an optional else and
// sub. The words then and else must be in lower case, as they are compared unchanged.
IPCScriptParser::LineError IPCScriptParser::parseIf(ScriptLineTokens& tokens)
{
    Operand a;
    Operand b;
    if (auto error = readOperand(tokens, a); error.code != 0) {
        return error;
    }
    const auto opToken = tokens.next();
    if (!opToken) {
        return {16, withWord("Operator '%s' expected.", "")};
    }
    const auto op = scrivane::parseScriptOperator(*opToken);
    if (!op) {
        return {19, withWord("'%s' is not valid operator.", toLowerName(*opToken))};
    }
    if (auto error = readOperand(tokens, b); error.code != 0) {
        return error;
    }
    const auto thenToken = tokens.next();
    if (!thenToken || *thenToken != "then") {
        return {21, withWord("Expected keyword: %s", "then")};
    }
    // Without an else part elseAddress goes to the command as -1.
    int32_t thenAddress = -1;
    int32_t elseAddress = -1;
    if (auto error = readSub(tokens, thenAddress); error.code != 0) {
        return error;
    }
    if (const auto elseToken = tokens.next()) {
        if (*elseToken != "else") {
            return {21, withWord("Expected keyword: %s", "else")};
        }
        if (auto error = readSub(tokens, elseAddress); error.code != 0) {
            return error;
        }
    }
    auto command = std::make_unique<IPCScriptCommandIf>();
    command->init(thread_.get(), a.type, a.index, *op, b.type, b.index, thenAddress, elseAddress);
    return appendCommand(std::move(command));
}

// Takes either one operand or two with an operator between them. In the short form op stays opNone
// and b keeps its default index -1, which is in no list.
IPCScriptParser::LineError IPCScriptParser::parseAssignment(ScriptLineTokens& tokens, const Operand& target)
{
    const auto equals = tokens.next();
    if (!equals || *equals != "=") {
        return {16, withWord("Operator '%s' expected.", "=")};
    }
    Operand a;
    Operand b;
    int32_t op = opNone;
    if (auto error = readOperand(tokens, a); error.code != 0) {
        return error;
    }
    if (const auto opToken = tokens.next()) {
        const auto parsed = scrivane::parseScriptOperator(*opToken);
        if (!parsed) {
            return {19, withWord("'%s' is not valid operator.", toLowerName(*opToken))};
        }
        op = *parsed;
        if (auto error = readOperand(tokens, b); error.code != 0) {
            return error;
        }
    }
    auto command = std::make_unique<IPCScriptCommandSet>();
    command->init(thread_.get(), target.type, target.index, a.type, a.index, op, b.type, b.index);
    return appendCommand(std::move(command));
}

} // namespace varnel
