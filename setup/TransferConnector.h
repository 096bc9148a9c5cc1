#pragma once

// What the transfer dialog needs of the client connector: one task at a
// time, to download (task 2) or upload (task 3) the corporate configuration
// of a server after a session and a login with the password hash. Each
// started task ends with exactly one onTransferComplete or one
// onTransferError, always from the event loop (never inside StartTask),
// unless Disconnect comes first, after which the task raises nothing.

#include <cstdint>
#include <functional>
#include <string>

namespace varnel::corpsetup {

class TransferConnector {
 public:
  static constexpr int16_t kTaskDownload = 2;
  static constexpr int16_t kTaskUpload = 3;

  virtual ~TransferConnector() = default;

  virtual void SetConnection(const std::string& address, int32_t port, const std::string& userName,
                             const std::string& passwordHash) = 0;
  // The bytes the next upload sends.
  virtual void SetTransferData(const std::string& bytes) = 0;
  virtual void StartTask(int16_t task) = 0;
  // Right after StartTask: the progress maximum, 1..32767.
  virtual int32_t TransferSize() const = 0;
  // After onTransferComplete of a download: the configuration bytes.
  virtual std::string ReceivedData() const = 0;
  // Stops any task and closes the connection; harmless when idle.
  virtual void Disconnect() = 0;

  std::function<void()> onTransferComplete;
  std::function<void(int32_t code, const std::string& message)> onTransferError;
  std::function<void(int16_t progress)> onTransferProgress;
};

}  // namespace varnel::corpsetup
