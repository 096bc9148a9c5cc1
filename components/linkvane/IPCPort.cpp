#include "components/linkvane/IPCPort.h"

#include <algorithm>

#include "platform/EventLoop.h"

namespace varnel {

IPCPort::~IPCPort() { close(); }

void IPCPort::close() {
  closed_ = true;
  observers_.clear();
  // During destruction the peers' links to this port have expired already;
  // they are pruned there on their next use.
  for (const auto& link : links_) {
    if (auto peer = link.lock()) peer->dropLink(this);
  }
  links_.clear();
}

int32_t IPCPort::connect(IPCPort& toPort) {
  if (&toPort == this) return kSamePort;
  if (closed_ || toPort.closed_) return kPortClosed;
  std::weak_ptr<IPCPort> self = weak_from_this();
  std::weak_ptr<IPCPort> other = toPort.weak_from_this();
  if (self.expired() || other.expired()) return kNotShared;
  pruneLinks();
  toPort.pruneLinks();
  const auto linked = [](const std::vector<std::weak_ptr<IPCPort>>& links, const IPCPort* port) {
    return std::any_of(links.begin(), links.end(), [port](const auto& l) { return l.lock().get() == port; });
  };
  if (!linked(links_, &toPort)) links_.push_back(other);
  if (!linked(toPort.links_, this)) toPort.links_.push_back(self);
  return kLinked;
}

bool IPCPort::send(const IPCMessage& message) {
  if (closed_) return false;
  pruneLinks();
  if (links_.empty()) return false;
  // One copy of the bytes serves every receiver; each delivery looks its
  // port up again, so a port closed or released meanwhile gets nothing.
  auto copy = std::make_shared<const IPCMessage>(message);
  for (const auto& link : links_) {
    platform::postEvent([target = link, copy] {
      if (auto port = target.lock(); port && !port->closed_) port->deliver(*copy);
    });
  }
  return true;
}

void IPCPort::deliver(const IPCMessage& message) {
  // The caller holds this port alive. Observers may add or remove observers,
  // close the port or send: walk a snapshot and re-check each one.
  const std::vector<IIPCPortObserver*> snapshot = observers_;
  for (IIPCPortObserver* observer : snapshot) {
    if (closed_) return;
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) continue;
    observer->onMessage(message);
  }
}

void IPCPort::addObserver(IIPCPortObserver& observer) {
  if (closed_) return;
  if (std::find(observers_.begin(), observers_.end(), &observer) == observers_.end()) observers_.push_back(&observer);
}

void IPCPort::removeObserver(IIPCPortObserver& observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), &observer), observers_.end());
}

int32_t IPCPort::linkCount() const {
  return static_cast<int32_t>(std::count_if(links_.begin(), links_.end(), [](const auto& l) { return !l.expired(); }));
}

void IPCPort::pruneLinks() {
  links_.erase(std::remove_if(links_.begin(), links_.end(), [](const auto& l) { return l.expired(); }), links_.end());
}

void IPCPort::dropLink(const IPCPort* port) {
  links_.erase(std::remove_if(links_.begin(), links_.end(),
                              [port](const auto& l) {
                                auto locked = l.lock();
                                return !locked || locked.get() == port;
                              }),
               links_.end());
}

}  // namespace varnel
