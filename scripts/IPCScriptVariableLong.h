#pragma once

#include "scripts/IIPCScriptVariable.h"

#include <cstdint>

namespace varnel {

// A signed 32-bit script variable; its bytes are the value, least significant first.
class IPCScriptVariableLong : public IIPCScriptVariable {
public:
    int32_t getValue() const { return value_; }
    void setValue(int32_t value) { value_ = value; }

    EnumIPCScriptVarType getType() const override;
    // Views the value field itself: writing through the view changes the variable.
    std::optional<MemoryChunkPtr> getDataPtr() override;
    // Copies the first min(4, length) bytes onto the value from its least significant byte.
    void copyFromPtr(const MemoryChunkPtr& ptr) override;

private:
    int32_t value_ = 0;
};

} // namespace varnel
