#pragma once

#include <cstdint>

namespace varnel {

// Published enumerations of the script engine; the values are fixed.

enum EnumIPCScriptVarType : int32_t {
    eIPCScriptVarTypeUndefined = 0,
    eIPCScriptVarTypeLong = 1,
    eIPCScriptVarTypeBuffer = 2,
};

enum EnumIPCScriptOperandType : int32_t {
    optVar = 0,
    optPort = 1,
};

enum EnumIPCScriptCommandType : int32_t {
    scNop = 0,
    scCall = 1,
    scSet = 3,
    scIf = 4,
    scGetLen = 6,
};

enum EnumIPCScriptOperator : int32_t {
    opNone = 0,
    opEquals = 1,
    opNotEquals = 2,
    opLarger = 3,
    opLess = 4,
    opLargerOrEquals = 5,
    opLessOrEquals = 6,
    opAdd = 7,
    opSubtract = 8,
    opMultiply = 9,
    opDivide = 10,
};

// What a command's execute answers: kIPCScriptOk, or the code of the failure
// (the thread then ends with a thread error).
inline constexpr int32_t kIPCScriptOk = 0;
inline constexpr int32_t kIPCScriptCodeNotExecutable = 1; // a command without its own execute
inline constexpr int32_t kIPCScriptCodeNoVariable = 2;    // no variable at the position, or no value
inline constexpr int32_t kIPCScriptCodeNoPort = 3;        // no port at the position
inline constexpr int32_t kIPCScriptCodeNoOperand = 4;     // an operand that is neither
inline constexpr int32_t kIPCScriptCodeDivisionByZero = 6;
inline constexpr int32_t kIPCScriptCodeUnknownOperator = 7;
inline constexpr int32_t kIPCScriptCodeValueFailed = 8;        // out of range, unreadable or not comparable
inline constexpr int32_t kIPCScriptCodeOperatorNotAllowed = 9; // an operator the command does not take
inline constexpr int32_t kIPCScriptCodeConstantTarget = 10;

// A call to this address returns from the current sub.
inline constexpr int32_t kIPCScriptReturnAddress = 1000000;

// A command list holds at most this many commands, so that no command and no
// sub (which starts at the address after the last command) ever sits at the
// return address.
inline constexpr int32_t kIPCScriptMaxCommands = kIPCScriptReturnAddress - 1;

// The call stack never holds more return addresses than this: an endless
// recursion ends with a thread error instead of exhausting memory.
inline constexpr int32_t kIPCScriptMaxCallDepth = 1000000;

// A script variable's buffer never holds more bytes than this.
inline constexpr int32_t kIPCScriptMaxBufferBytes = 1048576;

} // namespace varnel
