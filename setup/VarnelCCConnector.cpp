/*
 * Adapts the VarnelCC client connector to the interface TransferLogic works with. Calls go down
 * unchanged and events come back up through handlers set once in the constructor.
 */
#include "setup/VarnelCCConnector.h"

namespace varnel::corpsetup {

// StartTask passes the task number on untranslated, so both sides must use the same numbers; a
// mismatch stops the build.
static_assert(TransferConnector::kTaskDownload == VarnelClientConnector::kTaskGetCorpData);
static_assert(TransferConnector::kTaskUpload == VarnelClientConnector::kTaskSetCorpData);

VarnelCCConnector::VarnelCCConnector(std::shared_ptr<const platform::SteadyClock> clock)
    : connector_(std::move(clock)) {
  // The outer handlers are looked up when an event arrives, not copied here, so TransferLogic can
  // set them after construction and clear them later.
  connector_.onTransferComplete = [this] {
    if (onTransferComplete) onTransferComplete();
  };
  connector_.onTransferError = [this](int32_t code, const std::string& message) {
    if (onTransferError) onTransferError(code, message);
  };
  connector_.onTransferProgress = [this](int16_t progress) {
    if (onTransferProgress) onTransferProgress(progress);
  };
}

void VarnelCCConnector::SetConnection(const std::string& address, int32_t port, const std::string& userName,
                                      const std::string& passwordHash) {
  connector_.SetConnection(address, port, userName, passwordHash);
}

void VarnelCCConnector::SetTransferData(const std::string& bytes) { connector_.SetTransferData(bytes); }

// A task that cannot start still ends with its error event.
void VarnelCCConnector::StartTask(int16_t task) { connector_.StartTask(task); }

int32_t VarnelCCConnector::TransferSize() const { return connector_.TransferSize(); }

std::string VarnelCCConnector::ReceivedData() const { return connector_.ReceivedData(); }

void VarnelCCConnector::Disconnect() { connector_.Disconnect(); }

}  // namespace varnel::corpsetup
