#pragma once

// The transfer dialog's connector made of the client connector of VarnelCC:
// it only forwards the calls and the events.

#include <cstdint>
#include <memory>
#include <string>

#include "components/varnelcc/VarnelClientConnector.h"
#include "platform/SteadyClock.h"
#include "setup/TransferConnector.h"

namespace varnel::corpsetup {

class VarnelCCConnector final : public TransferConnector {
 public:
  explicit VarnelCCConnector(std::shared_ptr<const platform::SteadyClock> clock = platform::SteadyClock::system());

  void SetConnection(const std::string& address, int32_t port, const std::string& userName,
                     const std::string& passwordHash) override;
  void SetTransferData(const std::string& bytes) override;
  void StartTask(int16_t task) override;
  int32_t TransferSize() const override;
  std::string ReceivedData() const override;
  void Disconnect() override;

  VarnelClientConnector& connector() { return connector_; }

 private:
  VarnelClientConnector connector_;
};

}  // namespace varnel::corpsetup
