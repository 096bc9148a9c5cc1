#pragma once

#include <memory>
#include <string>

#include "components/linkvane/IIPCPortObserver.h"

namespace varnel {

class IPCMessage;
class IPCPort;
class VarnelFrame;
class VarnelFrameFilterResult;
class VarnelFrameFilterSettings;

// The interface of every frame filter and the base that every filter builds
// on: it holds the filter's name, its own outgoing message port and the one
// result object the filter rewrites for each frame. On its own it is a filter
// that does nothing and answers null.
//
// The base is also a port observer, but nothing registers it: a filter's
// port is used for sending only.
class IVarnelFrameFilter : public IIPCPortObserver {
 public:
  IVarnelFrameFilter();
  ~IVarnelFrameFilter() override;
  IVarnelFrameFilter(const IVarnelFrameFilter&) = delete;
  IVarnelFrameFilter& operator=(const IVarnelFrameFilter&) = delete;

  const std::string& Name() const { return m_name; }
  void setName(std::string name) { m_name = std::move(name); }

  // True when the filter took its settings.
  virtual bool loadSettings(const VarnelFrameFilterSettings& settingsMap);
  // The filter's result object (see getResult), or null when nothing ran.
  virtual std::shared_ptr<VarnelFrameFilterResult> processNewFrame(const std::shared_ptr<VarnelFrame>& newFrame);
  // Messages that reach the filter's port change nothing.
  void onMessage(const IPCMessage& msg) override;
  // The same port for the filter's whole life; used for sending only.
  const std::shared_ptr<IPCPort>& getIPCPort() const { return m_ipcPort; }
  // The same object for the filter's whole life; its contents change with
  // every frame.
  const std::shared_ptr<VarnelFrameFilterResult>& getResult() const { return m_result; }
  virtual void Reset();

 private:
  std::shared_ptr<IPCPort> m_ipcPort;
  std::string m_name;
  std::shared_ptr<VarnelFrameFilterResult> m_result;
};

}  // namespace varnel
