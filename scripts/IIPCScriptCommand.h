#pragma once

#include "scripts/IPCScriptTypes.h"

#include <cstdint>

namespace varnel {

class IPCScriptThread;

// One compiled statement. The plain class is a no-op that fails with 1.
class IIPCScriptCommand {
public:
    IIPCScriptCommand() = default;
    IIPCScriptCommand(const IIPCScriptCommand&) = delete;
    IIPCScriptCommand& operator=(const IIPCScriptCommand&) = delete;
    virtual ~IIPCScriptCommand() = default;

    void init(IPCScriptThread* context) { context_ = context; }
    IPCScriptThread* getContext() const { return context_; }
    virtual EnumIPCScriptCommandType getCommandType() const;
    // 0 lets the thread go on; any other code stops the run as a thread error.
    virtual int32_t execute();

private:
    IPCScriptThread* context_ = nullptr; // the owning thread; not owned
};

} // namespace varnel
