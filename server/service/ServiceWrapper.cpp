/*
 * Reports the service's state to the service manager through a datagram socket and turns signals
 * into flags that the main thread polls. A dedicated thread takes the signals with sigwait, so
 * they are handled in ordinary code, where locks may be used. blockStopSignals has to run before
 * other threads start, because they inherit its mask.
 */
#include "server/service/ServiceWrapper.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>

namespace varnel {

namespace {

// SIGUSR2 only wakes the wrapper thread when the service stops.
sigset_t waitedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGUSR2);
  return set;
}

const char* stateText(uint32_t state) {
  switch (state) {
    case ServiceWrapper::kStartPending:
      return "Start pending";
    case ServiceWrapper::kRunning:
      return "Running";
    case ServiceWrapper::kStopPending:
      return "Stop pending";
    default:
      return "Stopped";
  }
}

}  // namespace

// Destroying a std::thread that is still joinable would terminate the program.
ServiceWrapper::~ServiceWrapper() {
  if (m_thread.joinable()) StopService();
}

void ServiceWrapper::blockStopSignals() {
  // A shell starts background commands with SIGINT ignored, and an ignored
  // signal is dropped before sigwait could take it.
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGHUP, SIG_DFL);
  const sigset_t set = waitedSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool ServiceWrapper::StartAsService() {
  std::promise<void> started;
  auto startedFuture = started.get_future();
  try {
    m_thread = std::thread([this, &started] {
      {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        m_state = kStartPending;
      }
      // State 0 announces the current state without changing it.
      SetServiceState(0);
      started.set_value();
      ServiceThread();
    });
  } catch (const std::system_error&) {
    return false;
  }
  // Without this wait, the new thread could overwrite "Running" with "Start pending".
  startedFuture.wait();
  SetServiceState(kRunning);
  return true;
}

void ServiceWrapper::ServiceThread() {
  const sigset_t set = waitedSignals();
  while (!m_ending.load()) {
    int sig = 0;
    if (::sigwait(&set, &sig) != 0) continue;
    if (m_ending.load()) break;
    if (sig == SIGTERM || sig == SIGINT) ServiceControlHandler();
    if (sig == SIGHUP) ++m_hangups;
  }
}

void ServiceWrapper::ServiceControlHandler() {
  // Set before the flag: otherwise the main thread could already report "Stopped" and this would
  // overwrite it.
  SetServiceState(kStopPending);
  m_stopRequest.store(true);
}

void ServiceWrapper::StopService() {
  SetServiceState(kStopped);
  if (!m_thread.joinable()) return;
  // Must precede the signal, or the thread could wake, find the flag unset and wait again. SIGUSR2
  // is blocked, so it stays pending if the thread is not yet in sigwait.
  m_ending.store(true);
  ::pthread_kill(m_thread.native_handle(), SIGUSR2);
  m_thread.join();
}

void ServiceWrapper::SetServiceState(uint32_t state) {
  // Held until the message is sent, so messages leave in the order of the state changes.
  std::lock_guard<std::mutex> lock(m_statusMutex);
  if (state != 0) m_state = state;
  std::string message;
  if (m_state == kRunning) message += "READY=1\n";
  if (m_state == kStopPending) message += "STOPPING=1\n";
  message += "STATUS=";
  message += stateText(m_state);
  notify(message);
}

uint32_t ServiceWrapper::currentState() const {
  std::lock_guard<std::mutex> lock(m_statusMutex);
  return m_state;
}

bool ServiceWrapper::notify(const std::string& message) {
  const char* target = std::getenv("NOTIFY_SOCKET");
  if (target == nullptr || (target[0] != '/' && target[0] != '@')) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const size_t length = std::strlen(target);
  if (length >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, target, length);
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';  // abstract namespace
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Counts only the name's bytes: in the abstract namespace trailing zeros would be part of the
  // name.
  const auto addrLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  const ssize_t sent =
      ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), addrLength);
  ::close(fd);
  return sent == static_cast<ssize_t>(message.size());
}

}  // namespace varnel
