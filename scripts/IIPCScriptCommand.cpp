/*
 * Supplies the fallback type and result code that derived commands override.
 */
#include "scripts/IIPCScriptCommand.h"

namespace varnel {

EnumIPCScriptCommandType IIPCScriptCommand::getCommandType() const
{
    return scNop;
}

int32_t IIPCScriptCommand::execute()
{
    return kIPCScriptCodeNotExecutable;
}

} // namespace varnel
