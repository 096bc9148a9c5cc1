/*
 * Turns blocked signals into reads of a descriptor that the event loop watches. Destroy the object
 * on the thread that made it, because the destructor looks up that thread's watcher again.
 */
#include "server/service/StopSignals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/ReadinessWatcher.h"

namespace varnel {

StopSignals::StopSignals(std::function<void(int signal)> onSignal) : m_onSignal(std::move(onSignal)) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  m_fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (m_fd < 0) return;
  if (!platform::ReadinessWatcher::forThisThread().add(m_fd, [this] { readSignals(); })) {
    ::close(m_fd);
    m_fd = -1;
  }
}

StopSignals::~StopSignals() {
  if (m_fd < 0) return;
  platform::ReadinessWatcher::forThisThread().remove(m_fd);
  ::close(m_fd);
}

void StopSignals::readSignals() {
  signalfd_siginfo info{};
  // One wake-up can cover several pending signals, so this reads until the non-blocking descriptor
  // has no more.
  while (::read(m_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (m_onSignal) m_onSignal(static_cast<int>(info.ssi_signo));
  }
}

}  // namespace varnel
