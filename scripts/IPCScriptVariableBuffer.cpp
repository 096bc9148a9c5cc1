#include "scripts/IPCScriptVariableBuffer.h"

namespace varnel {

IPCScriptVariableBuffer::~IPCScriptVariableBuffer()
{
    buffer_.clear();
}

EnumIPCScriptVarType IPCScriptVariableBuffer::getType() const
{
    return eIPCScriptVarTypeBuffer;
}

std::optional<MemoryChunkPtr> IPCScriptVariableBuffer::getDataPtr()
{
    return buffer_.getMemoryChunkPtr();
}

void IPCScriptVariableBuffer::copyFromPtr(const MemoryChunkPtr& ptr)
{
    buffer_.clear();
    buffer_.AppendMemoryChunk(ptr);
}

} // namespace varnel
