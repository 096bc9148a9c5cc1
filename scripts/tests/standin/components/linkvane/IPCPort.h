/*
 * Passes messages between linked ports through the event loop: send posts one event per link, and
 * the receiving port's observers are called when that event runs, not inside send. Links are weak
 * and run both ways, so neither port keeps the other alive.
 */
#pragma once

#include "components/linkvane/IIPCPortObserver.h"
#include "components/linkvane/IPCMessage.h"
#include "platform/EventLoop.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace varnel {

class IPCPort : public std::enable_shared_from_this<IPCPort> {
public:
    void addObserver(IIPCPortObserver* observer) { observers_.push_back(observer); }
    void removeObserver(IIPCPortObserver* observer) { std::erase(observers_, observer); }
    void close()
    {
        closed_ = true;
        observers_.clear();
    }
    void link(const std::shared_ptr<IPCPort>& other)
    {
        links_.push_back(other);
        other->links_.push_back(weak_from_this());
    }
    bool send(const IPCMessage& msg)
    {
        if (closed_) {
            return false;
        }
        for (auto& weak : links_) {
            platform::postEvent([weak, msg] {
                if (auto port = weak.lock(); port && !port->closed_) {
                    // The loop runs over a copy, because a callback may add or remove observers
                    // and would otherwise invalidate the iteration.
                    const auto observers = port->observers_;
                    for (auto* observer : observers) {
                        observer->IIPCPortObserver_onMessage(msg);
                    }
                }
            });
        }
        return true;
    }

private:
    bool closed_ = false;
    std::vector<IIPCPortObserver*> observers_;
    std::vector<std::weak_ptr<IPCPort>> links_;
};

} // namespace varnel
