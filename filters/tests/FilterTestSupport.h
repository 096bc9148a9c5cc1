#pragma once

// Helpers shared by the filter tests: frames, settings and a port that
// collects what a filter sends.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/linkvane/IIPCPortObserver.h"
#include "components/linkvane/IPCMessage.h"
#include "components/linkvane/IPCPort.h"
#include "components/recordformat/FrameDataType.h"
#include "components/varnelbase/VarnelFrame.h"
#include "filters/VarnelFrameFilterSettings.h"
#include "platform/EventLoop.h"

namespace varnel::filtertest {

inline std::shared_ptr<VarnelFrame> frameOf(uint8_t type, std::string data) {
  auto frame = std::make_shared<VarnelFrame>();
  frame->setData(type, std::move(data));
  return frame;
}

inline std::shared_ptr<VarnelFrame> jpegFrame(std::string jpeg) {
  return frameOf(FrameDataType::kJpegImage, std::move(jpeg));
}

inline VarnelFrameFilterSettings settingsOf(std::initializer_list<std::pair<const char*, const char*>> items) {
  VarnelFrameFilterSettings settings;
  for (const auto& [name, value] : items) settings.setSettingValue(name, value);
  return settings;
}

// Collects the 32-bit values that reach a port linked to a filter's port.
class PortListener : public IIPCPortObserver {
 public:
  explicit PortListener(IPCPort& filterPort) : m_port(IPCPort::create()) {
    m_port->connect(filterPort);
    m_port->addObserver(*this);
  }
  ~PortListener() override { m_port->removeObserver(*this); }
  PortListener(const PortListener&) = delete;
  PortListener& operator=(const PortListener&) = delete;

  void onMessage(const IPCMessage& msg) override {
    int32_t value = -1;
    msg.getData().asLong(value);
    values.push_back(value);
  }
  // Lets queued messages arrive and hands them over.
  std::vector<int32_t> drain() {
    platform::runPostedEvents();
    return std::exchange(values, {});
  }

  std::vector<int32_t> values;

 private:
  std::shared_ptr<IPCPort> m_port;
};

}  // namespace varnel::filtertest
