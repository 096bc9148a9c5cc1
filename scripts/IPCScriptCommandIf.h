#pragma once

#include "scripts/IIPCScriptCommand.h"
#include "scripts/IPCScriptOperand.h"

namespace varnel {

// Calls the then-sub when "a operator b" holds, else the else-sub (when given).
class IPCScriptCommandIf : public IIPCScriptCommand {
public:
    using IIPCScriptCommand::init;
    void init(IPCScriptThread* context, EnumIPCScriptOperandType operand1Type, int32_t operand1Index, int32_t op,
              EnumIPCScriptOperandType operand2Type, int32_t operand2Index, int32_t thenSub, int32_t elseSub);

    EnumIPCScriptCommandType getCommandType() const override;
    int32_t execute() override;

private:
    IPCScriptOperand operand1_;
    int32_t operator_ = opNone;
    IPCScriptOperand operand2_;
    int32_t thenAddr_ = -1;
    int32_t elseAddr_ = -1;
};

} // namespace varnel
