/*
 * Lets a 32-bit script value be read and written as bytes.
 */
#include "scripts/IPCScriptVariableLong.h"

namespace varnel {

EnumIPCScriptVarType IPCScriptVariableLong::getType() const
{
    return eIPCScriptVarTypeLong;
}

std::optional<MemoryChunkPtr> IPCScriptVariableLong::getDataPtr()
{
    MemoryChunkPtr view;
    view.fromLong(value_);
    return view;
}

void IPCScriptVariableLong::copyFromPtr(const MemoryChunkPtr& ptr)
{
    // The view aliases value_, so a short copy keeps the upper bytes: 01 onto 0x00000200 gives
    // 0x00000201.
    MemoryChunkPtr view;
    view.fromLong(value_);
    view.copyDataFrom(ptr);
}

} // namespace varnel
