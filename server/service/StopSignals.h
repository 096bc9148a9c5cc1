#pragma once

#include <functional>

namespace varnel {

// The windowed program's stop signals (SIGTERM, SIGINT, SIGHUP: a kill, Ctrl-C,
// the end of the desktop session) taken on the event loop through a signalfd,
// so that they run the program's own stop instead of the default action. The
// signals must be blocked in every thread before they are made
// (ServiceWrapper::blockStopSignals first thing in main).
class StopSignals {
 public:
  // onSignal runs on the calling thread's event loop with the signal number.
  explicit StopSignals(std::function<void(int signal)> onSignal);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // False when the signals could not be watched (they keep their default action).
  bool ok() const { return m_fd >= 0; }

 private:
  void readSignals();

  std::function<void(int)> m_onSignal;
  int m_fd = -1;
};

}  // namespace varnel
