#pragma once

// Stand-in for the message library while it is not in the tree: only what the
// script engine calls. Removed once the real library lands.

namespace varnel {

class IPCMessage;

class IIPCPortObserver {
public:
    virtual ~IIPCPortObserver() = default;
    virtual void IIPCPortObserver_onMessage(const IPCMessage& msg) = 0;
};

} // namespace varnel
