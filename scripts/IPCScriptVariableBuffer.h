#pragma once

#include "base/LinearDataBuffer.h"
#include "scripts/IIPCScriptVariable.h"

namespace varnel {

// A byte-buffer script variable of at most 1048576 bytes.
class IPCScriptVariableBuffer : public IIPCScriptVariable {
public:
    IPCScriptVariableBuffer() = default;
    ~IPCScriptVariableBuffer() override;

    LinearDataBuffer& getValue() { return buffer_; }

    EnumIPCScriptVarType getType() const override;
    // A live view of the content, valid until the buffer changes.
    std::optional<MemoryChunkPtr> getDataPtr() override;
    // Replaces the content; bytes that would pass the limit leave it empty.
    void copyFromPtr(const MemoryChunkPtr& ptr) override;

private:
    LinearDataBuffer buffer_;
};

} // namespace varnel
