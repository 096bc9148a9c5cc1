#pragma once

#include "base/MemoryChunkPtr.h"
#include "components/linkvane/IIPCPortObserver.h"
#include "components/linkvane/IPCMessage.h"
#include "components/linkvane/IPCPort.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace varnel {

class IPCScriptThread;

// Gives a script thread one message port: the host links other ports to it,
// the script sends by assigning to it, and a message arriving at it runs the
// port's handler sub.
class IPCScriptThreadPort : public IIPCPortObserver {
public:
    IPCScriptThreadPort();
    IPCScriptThreadPort(const IPCScriptThreadPort&) = delete;
    IPCScriptThreadPort& operator=(const IPCScriptThreadPort&) = delete;
    ~IPCScriptThreadPort() override;

    // None after release.
    std::shared_ptr<IPCPort> getIPCPort() const { return port_; }
    const std::string& portName() const { return portName_; }
    int32_t portId() const { return portId_; }
    int32_t handlerId() const { return handlerId_; }
    void setHandlerId(int32_t value) { handlerId_ = value; }

    void init(IPCScriptThread* thread, int32_t id, std::string portName, int32_t handlerId);
    bool sendMessage(const IPCMessage& msg);
    // The data of the message being delivered at this port; none outside a delivery.
    std::optional<MemoryChunkPtr> getInput() const { return input_; }
    // The observer callback of the IPC port: a delivery at this port.
    void onMessage(const IPCMessage& msg) override;
    void release();

private:
    std::shared_ptr<IPCPort> port_;
    IPCScriptThread* thread_ = nullptr; // the owning thread; not owned
    int32_t portId_ = -1;
    std::string portName_ = "Unnamed port";
    int32_t handlerId_ = -1;
    std::optional<MemoryChunkPtr> input_;
};

} // namespace varnel
