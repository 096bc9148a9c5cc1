/*
 * Gives the defaults for a value with no type or bytes: a write to it is silently dropped, and the
 * const flag is stored without being enforced here.
 */
#include "scripts/IIPCScriptVariable.h"

#include <utility>

namespace varnel {

EnumIPCScriptVarType IIPCScriptVariable::getType() const
{
    return eIPCScriptVarTypeUndefined;
}

std::optional<MemoryChunkPtr> IIPCScriptVariable::getDataPtr()
{
    return std::nullopt;
}

void IIPCScriptVariable::init(std::string varName, bool isConst)
{
    name_ = std::move(varName);
    const_ = isConst;
}

void IIPCScriptVariable::copyFromPtr(const MemoryChunkPtr&) {}

} // namespace varnel
