#pragma once

#include "scripts/IIPCScriptCommand.h"

namespace varnel {

// Calls a sub; with the return address it returns from the current sub.
class IPCScriptCommandCall : public IIPCScriptCommand {
public:
    using IIPCScriptCommand::init;
    void init(IPCScriptThread* context, int32_t callAddr);
    void initAsReturn(IPCScriptThread* context);

    int32_t callAddress() const { return callAddr_; }
    EnumIPCScriptCommandType getCommandType() const override;
    int32_t execute() override;

private:
    int32_t callAddr_ = 0;
};

} // namespace varnel
