/*
 * Reads, compares and writes the variable or port that a position in a thread's lists stands for.
 * The position is looked up again on each call, so a bad index or a missing context shows up as a
 * result value there and not in init. Reading a port gives its current input, while writing to one
 * sends a message.
 */
#include "scripts/IPCScriptOperand.h"

#include "components/linkvane/IPCMessage.h"
#include "scripts/IIPCScriptVariable.h"
#include "scripts/IPCScriptThread.h"
#include "scripts/IPCScriptThreadPort.h"
#include "scripts/IPCScriptVariableLong.h"
#include "scripts/ScriptCalculation.h"

namespace varnel {

namespace {

// The sign is tested first, so the default index -1 is in no list.
template <typename List>
bool inList(const List& list, int32_t index)
{
    return index >= 0 && static_cast<std::size_t>(index) < list.size();
}

} // namespace

void IPCScriptOperand::init(EnumIPCScriptOperandType opType, int32_t opIndex, IPCScriptThread* context)
{
    type_ = opType;
    index_ = opIndex;
    context_ = context;
}

bool IPCScriptOperand::getLongValue(int32_t& retVal) const
{
    if (context_ == nullptr || type_ != optVar || !inList(context_->getVars(), index_)) {
        return false;
    }
    const auto& var = context_->getVars()[static_cast<std::size_t>(index_)];
    if (var->getType() != eIPCScriptVarTypeLong) {
        return false;
    }
    // The type test above is what makes this downcast valid.
    retVal = static_cast<const IPCScriptVariableLong&>(*var).getValue();
    return true;
}

std::optional<MemoryChunkPtr> IPCScriptOperand::getDataPtr() const
{
    if (context_ == nullptr) {
        return std::nullopt;
    }
    if (type_ == optVar && inList(context_->getVars(), index_)) {
        return context_->getVars()[static_cast<std::size_t>(index_)]->getDataPtr();
    }
    if (type_ == optPort && inList(context_->getPorts(), index_)) {
        return context_->getPorts()[static_cast<std::size_t>(index_)]->getInput();
    }
    return std::nullopt;
}

// Longs 7 and 3 give 1. The values are compared instead of subtracted because -2147483648 minus 1
// would overflow. A long against a buffer or a port falls through to the text comparison of both
// operands' bytes.
bool IPCScriptOperand::compare(const IPCScriptOperand& withOperand, int32_t& retVal) const
{
    int32_t a = 0;
    int32_t b = 0;
    if (getLongValue(a) && withOperand.getLongValue(b)) {
        retVal = a > b ? 1 : (a < b ? -1 : 0);
        return true;
    }
    const auto mine = getDataPtr();
    const auto theirs = withOperand.getDataPtr();
    // A missing operand on either side fails the comparison and leaves retVal alone.
    if (!mine || !theirs) {
        return false;
    }
    // Compared in place: buffers may hold a megabyte each.
    retVal = scrivane::compareScriptText(mine->view(), theirs->view());
    return true;
}

int32_t IPCScriptOperand::setValue(ByteArray& value)
{
    if (type_ == optVar) {
        if (context_ == nullptr || !inList(context_->getVars(), index_)) {
            return kIPCScriptCodeNoVariable;
        }
        auto& var = context_->getVars()[static_cast<std::size_t>(index_)];
        // Tested before the copy, so a refused write leaves the constant's bytes as they were.
        if (var->isConst()) {
            return kIPCScriptCodeConstantTarget;
        }
        var->copyFromPtr(value.getMemoryChunkPtr());
        return kIPCScriptOk;
    }
    if (type_ == optPort) {
        if (context_ == nullptr || !inList(context_->getPorts(), index_)) {
            return kIPCScriptCodeNoPort;
        }
        IPCMessage message;
        message.setData(value.getMemoryChunkPtr());
        // Whether the send reached anyone does not matter to the script.
        (void)context_->getPorts()[static_cast<std::size_t>(index_)]->sendMessage(message);
        return kIPCScriptOk;
    }
    return kIPCScriptCodeNoOperand;
}

} // namespace varnel
