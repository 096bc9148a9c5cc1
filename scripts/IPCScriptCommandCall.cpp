/*
 * Turns a sub call into a jump on the owning thread; a return is the same command with a reserved
 * address, so both share one execute path.
 */
#include "scripts/IPCScriptCommandCall.h"

#include "scripts/IPCScriptThread.h"

namespace varnel {

void IPCScriptCommandCall::init(IPCScriptThread* context, int32_t callAddr)
{
    IIPCScriptCommand::init(context);
    callAddr_ = callAddr;
}

void IPCScriptCommandCall::initAsReturn(IPCScriptThread* context)
{
    init(context, kIPCScriptReturnAddress);
}

EnumIPCScriptCommandType IPCScriptCommandCall::getCommandType() const
{
    return scCall;
}

int32_t IPCScriptCommandCall::execute()
{
    // Without a thread the command does nothing and still reports success.
    if (getContext() != nullptr) {
        getContext()->jumpTo(callAddr_);
    }
    return kIPCScriptOk;
}

} // namespace varnel
