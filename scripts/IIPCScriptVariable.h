#pragma once

#include "base/MemoryChunkPtr.h"
#include "scripts/IPCScriptTypes.h"

#include <optional>
#include <string>

namespace varnel {

// A named script value. The plain class has no type and no data; the long
// and buffer variables derive from it.
class IIPCScriptVariable {
public:
    IIPCScriptVariable() = default;
    IIPCScriptVariable(const IIPCScriptVariable&) = delete;
    IIPCScriptVariable& operator=(const IIPCScriptVariable&) = delete;
    virtual ~IIPCScriptVariable() = default;

    virtual EnumIPCScriptVarType getType() const;
    // A view of the value's bytes; none for the plain class.
    virtual std::optional<MemoryChunkPtr> getDataPtr();
    const std::string& getName() const { return name_; }
    void init(std::string varName, bool isConst);
    bool isConst() const { return const_; }
    virtual void copyFromPtr(const MemoryChunkPtr& ptr);

private:
    std::string name_;
    bool const_ = false;
};

} // namespace varnel
