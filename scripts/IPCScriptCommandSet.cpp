/*
 * Evaluates an assignment into a buffer owned by the command, then hands that buffer to the target
 * operand. With an operator, it tries both operands as longs first and falls back to their bytes
 * when either has no long value. A failed evaluation returns its code before the target is
 * touched.
 */
#include "scripts/IPCScriptCommandSet.h"

#include "scripts/ScriptCalculation.h"

namespace varnel {

void IPCScriptCommandSet::init(IPCScriptThread* context, EnumIPCScriptOperandType targetType, int32_t targetIndex,
                               EnumIPCScriptOperandType operand1Type, int32_t operand1Index, int32_t op,
                               EnumIPCScriptOperandType operand2Type, int32_t operand2Index)
{
    IIPCScriptCommand::init(context);
    // Small values reuse the array's storage from one execution to the next.
    value_.setBufferOptimizationMaxSize(kKeptValueBytes - 1);
    target_.init(targetType, targetIndex, context);
    operand1_.init(operand1Type, operand1Index, context);
    operator_ = op;
    operand2_.init(operand2Type, operand2Index, context);
}

EnumIPCScriptCommandType IPCScriptCommandSet::getCommandType() const
{
    return scSet;
}

void IPCScriptCommandSet::setValueLong(int32_t value)
{
    MemoryChunkPtr bytes;
    bytes.fromLong(value);
    value_.initFromMemoryChunkPtr(bytes);
}

// Handles the operands as bytes and leaves its result in value_, which execute() has already
// cleared. Either operand lacking data is an error, whatever the operator.
int32_t IPCScriptCommandSet::calculateBytes(const std::optional<MemoryChunkPtr>& p1,
                                            const std::optional<MemoryChunkPtr>& p2)
{
    if (!p1 || !p2) {
        return kIPCScriptCodeNoVariable;
    }
    if (operator_ == opAdd) {
        value_.initFromMemoryChunkPtr(*p1);
        return kIPCScriptOk;
    }
    // These operators are known but have no byte form, so they get a different code from an
    // operator outside the known set.
    if (operator_ == opSubtract || operator_ == opMultiply || operator_ == opDivide) {
        return kIPCScriptCodeOperatorNotAllowed;
    }
    if (operator_ < opEquals || operator_ > opLessOrEquals) {
        return kIPCScriptCodeUnknownOperator;
    }
    // A comparison yields a long, not text: 1 when it holds, 0 when it doesn't.
    const int32_t r = scrivane::compareScriptText(p1->view(), p2->view());
    setValueLong(scrivane::comparisonHolds(operator_, r) ? 1 : 0);
    return kIPCScriptOk;
}

int32_t IPCScriptCommandSet::execute()
{
    value_.clear();
    // A plain copy never reads operand2 and keeps the bytes as they are, with no conversion to
    // long.
    if (operator_ == opNone) {
        const auto data = operand1_.getDataPtr();
        if (!data) {
            return kIPCScriptCodeNoVariable;
        }
        value_.initFromMemoryChunkPtr(*data);
    } else {
        int32_t a = 0;
        int32_t b = 0;
        int32_t code = 0;
        // Both must convert: if operand1 gives 5 but operand2 has no long value, the 5 is dropped
        // and both are handled as bytes.
        if (operand1_.getLongValue(a) && operand2_.getLongValue(b)) {
            int32_t result = 0;
            code = scrivane::calculateLong(operator_, a, b, result);
            if (code == kIPCScriptOk) {
                setValueLong(result);
            }
        } else {
            code = calculateBytes(operand1_.getDataPtr(), operand2_.getDataPtr());
        }
        if (code != kIPCScriptOk) {
            return code;
        }
    }
    // The target's own result becomes the command's, so a refused write stops the run.
    return target_.setValue(value_);
}

} // namespace varnel
