#pragma once

#include <functional>
#include <utility>

#include "base/MemoryChunkPtr.h"
#include "components/linkvane/IIPCPortObserver.h"

namespace varnel {

// A ready observer: raises onData with the bytes of every message it gets.
// The view is valid only while onData runs.
class PortObserver : public IIPCPortObserver {
 public:
  PortObserver() = default;
  explicit PortObserver(std::function<void(const MemoryChunkPtr&)> handler) : onData(std::move(handler)) {}

  void onMessage(const IPCMessage& msg) override;

  std::function<void(const MemoryChunkPtr& dataPtr)> onData;
};

}  // namespace varnel
