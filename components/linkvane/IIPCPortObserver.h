#pragma once

namespace varnel {

class IPCMessage;

// Receives every message that reaches an observed port. The message and the
// bytes it views stay valid until onMessage returns; keep a copy to hold them
// longer.
class IIPCPortObserver {
 public:
  virtual ~IIPCPortObserver() = default;
  virtual void onMessage(const IPCMessage& msg) = 0;

 protected:
  IIPCPortObserver() = default;
  IIPCPortObserver(const IIPCPortObserver&) = default;
  IIPCPortObserver& operator=(const IIPCPortObserver&) = default;
};

}  // namespace varnel
