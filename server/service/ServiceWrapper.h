#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace varnel {

// The service wrapper: the stop and shut-down controls are SIGTERM and
// SIGINT, taken with sigwait on the wrapper's own thread (SIGHUP is taken
// there too and only counted: a hang-up does not stop the service); the status goes to
// the service manager as sd_notify messages when NOTIFY_SOCKET is set
// (running: READY=1, stop pending: STOPPING=1, every report also STATUS=).
// Started without a service manager it runs in the foreground the same way.
//
// The wrapper thread shares only the stop request (atomic) and the status
// (under a mutex) with the main thread; no server object is touched there.
class ServiceWrapper {
 public:
  enum State : uint32_t { kStopped = 1, kStartPending = 2, kStopPending = 3, kRunning = 4 };

  ServiceWrapper() = default;
  ~ServiceWrapper();
  ServiceWrapper(const ServiceWrapper&) = delete;
  ServiceWrapper& operator=(const ServiceWrapper&) = delete;

  // Blocks the stop signals (SIGTERM, SIGINT, SIGHUP) in the calling
  // thread, so that every thread started afterwards inherits the mask and
  // only the thread that waits for them takes them. Call first thing in
  // main, before any thread exists.
  static void blockStopSignals();

  // Starts the wrapper thread and waits until it is ready for controls;
  // reports running. False when the thread cannot start.
  bool StartAsService();
  // Reports stopped, ends the wrapper thread and waits for it.
  void StopService();
  // A stop or shut-down control has arrived.
  bool stopRequested() const { return m_stopRequest.load(); }
  // Hang-ups received since the last call.
  int takeHangups() { return m_hangups.exchange(0); }

  // Stores the state (0 keeps the current one) and reports the status.
  void SetServiceState(uint32_t state);
  uint32_t currentState() const;

  // One sd_notify datagram to the socket NOTIFY_SOCKET names; false when
  // the variable is unset or the send fails.
  static bool notify(const std::string& message);

 private:
  void ServiceThread();
  void ServiceControlHandler();

  mutable std::mutex m_statusMutex;
  uint32_t m_state = kStopped;
  std::atomic<bool> m_stopRequest{false};
  std::atomic<bool> m_ending{false};
  std::atomic<int> m_hangups{0};
  std::thread m_thread;
};

}  // namespace varnel
