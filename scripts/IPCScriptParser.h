#pragma once

#include "scripts/IPCScriptThread.h"
#include "scripts/ScriptLineTokens.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace varnel {

// Compiles one script text into a new script thread. Parsing stops at the
// first failing line with an error number 1..24 and a text naming the line;
// a text over kMaxScriptBytes is refused whole with 25.
class IPCScriptParser {
public:
    // Script texts beyond this size are refused whole.
    static constexpr std::size_t kMaxScriptBytes = 4 * 1024 * 1024;
    // The error number of a refused oversized text.
    static constexpr int32_t kErrorScriptTooLarge = 25;

    // Gives 0 when every line parsed, else the first error's number; errorString
    // then holds "Error <n> at line <line>: <message>\r\n<line text>". resultScript
    // is set in both cases and holds what the lines before the failing one made.
    int32_t parseScript(std::string_view scriptData, std::shared_ptr<IPCScriptThread>& resultScript,
                        std::string& errorString);

private:
    struct SubEntry {
        std::string name;
        int32_t address;
    };
    struct LineError {
        int32_t code = 0;
        std::string message;
    };
    struct Operand {
        EnumIPCScriptOperandType type = optVar;
        int32_t index = -1;
    };

    LineError parseLine(std::string_view line);
    LineError parseVariable(scrivane::ScriptLineTokens& tokens, bool isConst);
    LineError parsePort(scrivane::ScriptLineTokens& tokens);
    LineError parseEvent(scrivane::ScriptLineTokens& tokens);
    LineError parseSub(scrivane::ScriptLineTokens& tokens);
    LineError parseGetLen(scrivane::ScriptLineTokens& tokens);
    LineError parseIf(scrivane::ScriptLineTokens& tokens);
    LineError parseAssignment(scrivane::ScriptLineTokens& tokens, const Operand& target);
    std::optional<Operand> resolveOperand(std::string name) const;
    // A variable or port named by the next token; variableOnly refuses a port (20).
    LineError readOperand(scrivane::ScriptLineTokens& tokens, Operand& operand, bool variableOnly = false) const;
    // The address of the sub named by the next token (22 when none, 23 when undeclared).
    LineError readSub(scrivane::ScriptLineTokens& tokens, int32_t& address) const;
    LineError appendCommand(std::unique_ptr<IIPCScriptCommand> command);

    int32_t findSubByName(std::string_view name) const;
    // 3 for an empty name, 2 for a name in use; variables and constants may reuse a sub's name.
    LineError checkNewIdentifier(const std::string& name, bool subsToo) const;

    std::shared_ptr<IPCScriptThread> thread_;
    std::vector<SubEntry> subs_;
    std::unordered_map<std::string, int32_t> subByName_;
};

} // namespace varnel
