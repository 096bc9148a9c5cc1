/*
 * Stores a script variable's bytes in a LinearDataBuffer, whose default limit must equal the
 * script limit or the build fails.
 */
#include "scripts/IPCScriptVariableBuffer.h"

namespace varnel {

static_assert(LinearDataBuffer::kDefaultMaximum == kIPCScriptMaxBufferBytes,
              "a script buffer's limit is the byte queue's default limit");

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
    // Without the clear, the new bytes would be appended after the old ones.
    buffer_.clear();
    buffer_.AppendMemoryChunk(ptr);
}

} // namespace varnel
