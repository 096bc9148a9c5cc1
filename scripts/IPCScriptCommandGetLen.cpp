/*
 * Measures one script variable and stores its byte count in another, looking both up by position
 * in the thread's variable list at each execution. A bad position or a constant target ends in an
 * error code before anything is written.
 */
#include "scripts/IPCScriptCommandGetLen.h"

#include "base/MemoryChunkPtr.h"
#include "scripts/IIPCScriptVariable.h"
#include "scripts/IPCScriptThread.h"

namespace varnel {

namespace {

IIPCScriptVariable* variableAt(IPCScriptThread* thread, int32_t index)
{
    // With three variables, position 2 is found, while 3 and the unset -1 give null.
    if (thread == nullptr || index < 0 || static_cast<std::size_t>(index) >= thread->getVars().size()) {
        return nullptr;
    }
    return thread->getVars()[static_cast<std::size_t>(index)].get();
}

} // namespace

void IPCScriptCommandGetLen::init(IPCScriptThread* context, int32_t varIndex, int32_t targetIndex)
{
    IIPCScriptCommand::init(context);
    varIndex_ = varIndex;
    targetIndex_ = targetIndex;
}

EnumIPCScriptCommandType IPCScriptCommandGetLen::getCommandType() const
{
    return scGetLen;
}

int32_t IPCScriptCommandGetLen::execute()
{
    IIPCScriptVariable* source = variableAt(getContext(), varIndex_);
    if (source == nullptr) {
        return kIPCScriptCodeNoVariable;
    }
    const auto view = source->getDataPtr();
    // A variable without data counts as length 0, not as an error.
    int32_t length = view ? view->getLength() : 0;
    IIPCScriptVariable* target = variableAt(getContext(), targetIndex_);
    if (target == nullptr) {
        return kIPCScriptCodeNoVariable;
    }
    if (target->isConst()) {
        return kIPCScriptCodeConstantTarget;
    }
    MemoryChunkPtr lengthBytes;
    lengthBytes.fromLong(length);
    target->copyFromPtr(lengthBytes);
    return kIPCScriptOk;
}

} // namespace varnel
