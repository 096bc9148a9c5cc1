#pragma once

#include "base/ByteArray.h"
#include "base/MemoryChunkPtr.h"
#include "scripts/IPCScriptTypes.h"

#include <cstdint>
#include <optional>

namespace varnel {

class IPCScriptThread;

// Names one variable or one port of a script thread by its position.
class IPCScriptOperand {
public:
    void init(EnumIPCScriptOperandType opType, int32_t opIndex, IPCScriptThread* context);

    EnumIPCScriptOperandType type() const { return type_; }
    int32_t index() const { return index_; }

    // The value of a long variable; false (retVal untouched) for anything else.
    bool getLongValue(int32_t& retVal) const;
    // Three-way comparison: as longs when both are longs, else as text.
    bool compare(const IPCScriptOperand& withOperand, int32_t& retVal) const;
    // The variable's bytes, or the data a port is delivering at this moment; else none.
    std::optional<MemoryChunkPtr> getDataPtr() const;
    // Writes the bytes into the variable, or sends them as a message through the port.
    // 0, or 2 (no such variable), 3 (no such port), 4 (bad type), 10 (constant).
    int32_t setValue(ByteArray& value);

private:
    EnumIPCScriptOperandType type_ = optVar;
    int32_t index_ = -1;
    IPCScriptThread* context_ = nullptr; // not owned
};

} // namespace varnel
