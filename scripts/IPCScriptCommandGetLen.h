#pragma once

#include "scripts/IIPCScriptCommand.h"

namespace varnel {

// Writes the byte length of one variable into another.
class IPCScriptCommandGetLen : public IIPCScriptCommand {
public:
    using IIPCScriptCommand::init;
    void init(IPCScriptThread* context, int32_t varIndex, int32_t targetIndex);

    EnumIPCScriptCommandType getCommandType() const override;
    int32_t execute() override;

private:
    int32_t varIndex_ = -1;
    int32_t targetIndex_ = -1;
};

} // namespace varnel
