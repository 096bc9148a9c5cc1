/*
 * Compares two operands bound to the thread and jumps to one of two subs, or to neither.
 */
#include "scripts/IPCScriptCommandIf.h"

#include "scripts/IPCScriptThread.h"
#include "scripts/ScriptCalculation.h"

namespace varnel {

void IPCScriptCommandIf::init(IPCScriptThread* context, EnumIPCScriptOperandType operand1Type, int32_t operand1Index,
                              int32_t op, EnumIPCScriptOperandType operand2Type, int32_t operand2Index, int32_t thenSub,
                              int32_t elseSub)
{
    IIPCScriptCommand::init(context);
    operand1_.init(operand1Type, operand1Index, context);
    operator_ = op;
    operand2_.init(operand2Type, operand2Index, context);
    thenAddr_ = thenSub;
    elseAddr_ = elseSub;
}

EnumIPCScriptCommandType IPCScriptCommandIf::getCommandType() const
{
    return scIf;
}

int32_t IPCScriptCommandIf::execute()
{
    int32_t r = 0;
    // The comparison comes first, so its failure is reported even when the operator is bad too.
    if (!operand1_.compare(operand2_, r)) {
        return kIPCScriptCodeValueFailed;
    }
    // The range test needs the comparison operators to keep consecutive values.
    if (operator_ < opEquals || operator_ > opLessOrEquals) {
        return kIPCScriptCodeOperatorNotAllowed;
    }
    const int32_t chosen = scrivane::comparisonHolds(operator_, r) ? thenAddr_ : elseAddr_;
    // A negative address means no sub: with then 4 and else -1, a false condition jumps nowhere
    // and still succeeds.
    if (chosen >= 0 && getContext() != nullptr) {
        getContext()->jumpTo(chosen);
    }
    return kIPCScriptOk;
}

} // namespace varnel
