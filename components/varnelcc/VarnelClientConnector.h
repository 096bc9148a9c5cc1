#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/SteadyClock.h"

namespace varnel {

// A client of a recording server's protocol that runs one task at a time:
// it connects, opens a session ("0010"), logs in with a stored password hash
// ("0012", the proof being HashPassword of the session key followed by the
// hash, so the password never crosses the network), then downloads ("0034")
// or replaces ("0032") the server's corporate configuration.
//
// Use: SetConnection, SetTransferData for an upload, then StartTask. The
// task ends with exactly one TransferComplete or TransferError event, unless
// Disconnect (or destroying the connector) ends it first, after which no
// event of it comes. Events run on the event loop, never inside a call of
// the connector; a handler may call any member, also destroy the connector.
//
// Every step (connecting, each reply) must make progress within the time-out
// measured on the injected steady clock; replies are bounded (64 KiB before
// login, the protocol's 64 MiB message limit after it).
class VarnelClientConnector {
 public:
  // Tasks of StartTask.
  static constexpr int16_t kTaskGetCorpData = 2;  // ReceivedData gets the configuration bytes
  static constexpr int16_t kTaskSetCorpData = 3;  // sends the bytes of SetTransferData

  // Codes of TransferError.
  static constexpr int32_t kErrorBusy = 1;          // a task is running already
  static constexpr int32_t kErrorInvalidTask = 2;   // unknown task, or connection values unusable
  static constexpr int32_t kErrorConnection = 3;    // could not connect, or the connection failed
  static constexpr int32_t kErrorClosed = 4;        // the server closed before the task ended
  static constexpr int32_t kErrorTimeout = 5;       // no progress within the time-out
  static constexpr int32_t kErrorLoginRefused = 6;  // unknown user or wrong password
  static constexpr int32_t kErrorProtocol = 7;      // a reply that is malformed, too large or unexpected

  static constexpr int64_t kDefaultTimeoutMs = 30000;
  static constexpr int16_t kTransferSize = 100;  // progress runs from 0 to this

  explicit VarnelClientConnector(std::shared_ptr<const platform::SteadyClock> clock = platform::SteadyClock::system());
  ~VarnelClientConnector();
  VarnelClientConnector(const VarnelClientConnector&) = delete;
  VarnelClientConnector& operator=(const VarnelClientConnector&) = delete;

  // The server and the account of the next task. passwordHash is the stored
  // form (HashPassword of the password, 40 upper-case hex digits).
  void SetConnection(const std::string& address, int32_t port, const std::string& userName,
                     const std::string& passwordHash);
  // The bytes the next upload sends, exactly.
  void SetTransferData(std::string bytes);
  // Starts a task and returns at once. A task that cannot start (busy,
  // unknown task, unusable address or port) still ends with its
  // TransferError event; the answer says whether it started.
  bool StartTask(int16_t task);
  // The maximum of the progress that TransferProgress reports.
  int16_t TransferSize() const { return kTransferSize; }
  // After TransferComplete of a download: the configuration bytes.
  const std::string& ReceivedData() const;
  // Ends any task and closes the connection; harmless when idle.
  void Disconnect();
  // True when no task runs.
  bool IsIdle() const;

  // The time-out of each step, in milliseconds (default 30 s).
  void SetTimeoutMilliseconds(int64_t ms);

  std::function<void()> onTransferComplete;
  std::function<void(int32_t code, const std::string& message)> onTransferError;
  std::function<void(int16_t progress)> onTransferProgress;

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace varnel
