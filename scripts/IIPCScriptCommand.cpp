#include "scripts/IIPCScriptCommand.h"

namespace varnel {

EnumIPCScriptCommandType IIPCScriptCommand::getCommandType() const
{
    return scNop;
}

int32_t IIPCScriptCommand::execute()
{
    return 1;
}

} // namespace varnel
