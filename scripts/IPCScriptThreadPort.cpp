/*
 * Connects a script thread to one IPC port by observing a port it creates itself. init() supplies
 * the thread and its numbers; before that, and after release(), an arriving message is dropped.
 * input_ holds a message's data only while the handler runs.
 */
#include "scripts/IPCScriptThreadPort.h"

#include "scripts/IPCScriptThread.h"

#include <utility>

namespace varnel {

IPCScriptThreadPort::IPCScriptThreadPort() : port_(std::make_shared<IPCPort>())
{
    port_->addObserver(*this);
}

IPCScriptThreadPort::~IPCScriptThreadPort()
{
    release();
}

void IPCScriptThreadPort::init(IPCScriptThread* thread, int32_t id, std::string portName, int32_t handlerId)
{
    thread_ = thread;
    portId_ = id;
    portName_ = std::move(portName);
    handlerId_ = handlerId;
}

bool IPCScriptThreadPort::sendMessage(const IPCMessage& msg)
{
    return port_ != nullptr && port_->send(msg);
}

void IPCScriptThreadPort::onMessage(const IPCMessage& msg)
{
    if (thread_ == nullptr) {
        return;
    }
    input_ = msg.getData();
    // The handler may release this port (and the thread with it): keep the thread alive.
    IPCScriptThread* thread = thread_;
    const auto keepAlive = thread->weak_from_this().lock();
    thread->onPortMsg(portId_, msg);
    input_.reset();
}

void IPCScriptThreadPort::release()
{
    // The null check lets release() run twice, as when the destructor follows an explicit call.
    if (port_ != nullptr) {
        port_->removeObserver(*this);
        port_->close();
        port_.reset();
    }
    thread_ = nullptr;
    input_.reset();
}

} // namespace varnel
