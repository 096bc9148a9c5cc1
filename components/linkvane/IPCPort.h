#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "components/linkvane/IIPCPortObserver.h"
#include "components/linkvane/IPCMessage.h"

namespace varnel {

// A message port. Linked ports exchange messages both ways; a port may be
// linked to many. A message sent on a port is delivered later, on the event
// loop, to the observers of every port linked to it (never to the sender's
// own observers). A port that is closed or gone by then gets nothing.
//
// Ports are held through std::shared_ptr (connect needs that); observers are
// not owned: an observer removes itself before it is destroyed.
class IPCPort : public std::enable_shared_from_this<IPCPort> {
 public:
  // connect results.
  static constexpr int32_t kLinked = 0;
  static constexpr int32_t kSamePort = 1;
  static constexpr int32_t kPortClosed = 2;
  static constexpr int32_t kNotShared = 3;

  IPCPort() = default;
  IPCPort(const IPCPort&) = delete;
  IPCPort& operator=(const IPCPort&) = delete;
  ~IPCPort();

  static std::shared_ptr<IPCPort> create() { return std::make_shared<IPCPort>(); }

  // Unlinks the port from every other port and forgets its observers;
  // messages still queued for it are dropped. Called once before the owner
  // drops the port (the destructor does it too).
  void close();
  // Links this port and toPort both ways. Linking twice is harmless.
  int32_t connect(IPCPort& toPort);
  // Queues a copy of the message for every linked port. False when the port
  // is closed or has no link.
  bool send(const IPCMessage& message);
  void addObserver(IIPCPortObserver& observer);
  void removeObserver(IIPCPortObserver& observer);

  bool isClosed() const { return closed_; }
  int32_t linkCount() const;

 private:
  void deliver(const IPCMessage& message);
  void pruneLinks();
  void dropLink(const IPCPort* port);

  std::vector<std::weak_ptr<IPCPort>> links_;
  std::vector<IIPCPortObserver*> observers_;
  bool closed_ = false;
};

}  // namespace varnel
