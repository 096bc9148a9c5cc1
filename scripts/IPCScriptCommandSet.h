#pragma once

#include "base/ByteArray.h"
#include "scripts/IIPCScriptCommand.h"
#include "scripts/IPCScriptOperand.h"

namespace varnel {

// target = operand1 [operator operand2]: a variable takes the bytes, a port sends them.
class IPCScriptCommandSet : public IIPCScriptCommand {
public:
    using IIPCScriptCommand::init;
    void init(IPCScriptThread* context, EnumIPCScriptOperandType targetType, int32_t targetIndex,
              EnumIPCScriptOperandType operand1Type, int32_t operand1Index, int32_t op,
              EnumIPCScriptOperandType operand2Type, int32_t operand2Index);

    EnumIPCScriptCommandType getCommandType() const override;
    int32_t execute() override;

private:
    static constexpr int32_t kKeptValueBytes = 4096;

    int32_t calculateBytes(const std::optional<MemoryChunkPtr>& p1, const std::optional<MemoryChunkPtr>& p2);
    void setValueLong(int32_t value);

    IPCScriptOperand target_;
    IPCScriptOperand operand1_;
    int32_t operator_ = opNone;
    IPCScriptOperand operand2_;
    ByteArray value_; // reused by each execution; always a copy, so a variable may be assigned from itself
};

} // namespace varnel
