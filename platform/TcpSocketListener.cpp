#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/ListenerWakeups.h"
#include "platform/PendingConnections.h"
#include "platform/SocketErrors.h"
#include "platform/SocketEventQueue.h"
#include "platform/TcpSocketImpl.h"

namespace varnel::platform {

using namespace detail;

namespace {

namespace se = socket_errors;

// The peer of a connection just accepted has already closed it without
// sending a byte.
bool goneUnheard(int fd) {
  char byte = 0;
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Accepting fails this way while the process or the system has no
// descriptor (or memory) to spare: retrying at once would spin.
bool isShortage(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

// A failed accept that only concerns the one connection the peer gave up.
bool isTransientAcceptError(int error) {
  switch (error) {
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:  // refused by a firewall rule
      return true;
    default:
      return false;
  }
}

// The address a listener binds: every interface (IPv6 with IPv4 mapped
// when the machine has IPv6), or the one given.
bool bindAddressFor(const std::string& text, uint16_t port, bool ipv6Any, sockaddr_storage& ss, socklen_t& len) {
  ss = {};
  if (text.empty()) {
    if (ipv6Any) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_any;
      a->sin6_port = htons(port);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_ANY);
      a->sin_port = htons(port);
      len = sizeof *a;
    }
    return true;
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof *v4;
    return true;
  }
  ss = {};
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof *v6;
    return true;
  }
  return false;
}

// Connections a listener takes from the system before the host has
// answered their requests: a flood of connects neither keeps the loop from
// other work nor holds more descriptors than the host means to use.
constexpr int kMaxWaitingRequests = 16;

// How long a listener rests after the system had no descriptor for a
// connection, unless a connection closes first.
constexpr int kAcceptRestMs = 1000;

}  // namespace

void TcpSocket::Impl::onIncoming(int descriptor) {
  auto pending = std::make_shared<PendingConnection>(nextRequestId(), descriptor);
  ++requestsWaiting;
  // The event owns the connection: when no Accept took it by the time the
  // handler returns (or the listener closed first), it is dropped.
  post([pending](Impl& self) {
    --self.requestsWaiting;
    const uint64_t epochBefore = self.epoch;
    fire(self.owner->onConnectionRequest, pending->id);
    if (self.owner && self.epoch == epochBefore) self.acceptMore();
  });
}

void TcpSocket::Impl::acceptMore() {
  if (listenFd >= 0 && listenNotifier && !resting && requestsWaiting < kMaxWaitingRequests)
    listenNotifier->setEnabled(true);
}

void TcpSocket::Impl::onListenerReadable() {
  while (listenFd >= 0) {
    if (requestsWaiting >= kMaxWaitingRequests) {
      listenNotifier->setEnabled(false);  // until the host has answered some
      return;
    }
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      if (goneUnheard(fd)) {
        // Nothing could ever be served to it, and after a flood thousands
        // of these would keep a live newcomer waiting behind them.
        ::close(fd);
        continue;
      }
      onIncoming(fd);
      continue;
    }
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) return;
    if (isShortage(error)) {
      restAccepting(error);
      return;
    }
    if (isTransientAcceptError(error)) continue;
    listenNotifier->setEnabled(false);
    post([err = errorForErrno(error)](Impl& self) {
      self.state = SocketState::Error;
      self.lastError = err;
      fire(self.owner->onError, err.number, err.description);
    });
    return;
  }
}

void TcpSocket::Impl::restAccepting(int error) {
  listenNotifier->setEnabled(false);
  resting = true;
  if (!acceptRest) {
    acceptRest = std::make_unique<QTimer>();
    acceptRest->setSingleShot(true);
    QObject::connect(acceptRest.get(), &QTimer::timeout, acceptRest.get(), [weak = weak_from_this()] {
      if (const std::shared_ptr<Impl> self = weak.lock()) self->resumeAccepting();
    });
  }
  acceptRest->start(kAcceptRestMs);
  // One wake-up per listener however often it rests before a descriptor
  // comes back.
  if (!wakeRegistered) {
    wakeRegistered = true;
    restingListeners().push_back([weak = weak_from_this()] {
      if (const std::shared_ptr<Impl> self = weak.lock()) {
        self->wakeRegistered = false;
        self->resumeAccepting();
      }
    });
  }
  post([err = errorForErrno(error)](Impl& self) { fire(self.owner->onAcceptPaused, err.number, err.description); });
}

void TcpSocket::Impl::resumeAccepting() {
  if (listenFd < 0 || !listenNotifier) return;
  if (acceptRest) acceptRest->stop();
  resting = false;
  acceptMore();
}

bool TcpSocket::Listen(uint16_t port, const std::string& bindAddress) {
  Impl& d = *impl_;
  if (d.state != SocketState::Closed) {
    d.lastError = invalidState();
    return false;
  }
  sockaddr_storage address{};
  socklen_t length = 0;
  if (!bindAddressFor(bindAddress, port, true, address, length)) {
    d.lastError = {se::kInvalidArgument, "Invalid argument"};
    return false;
  }
  d.release();
  int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0 && bindAddress.empty() && errno == EAFNOSUPPORT) {
    bindAddressFor(bindAddress, port, false, address, length);  // no IPv6 on this machine
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  }
  const int on = 1;
  const int off = 0;
  const bool ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                  (address.ss_family != AF_INET6 || !bindAddress.empty() ||
                   ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0) &&
                  ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                  // A server with many clients may see a burst of connects between two
                  // passes of the loop.
                  ::listen(fd, SOMAXCONN) == 0;
  if (!ok) {
    d.lastError = errorForErrno(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  d.listenFd = fd;
  d.listenNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(d.listenNotifier.get(), &QSocketNotifier::activated, d.listenNotifier.get(),
                   [weak = d.weak_from_this()] {
                     if (const std::shared_ptr<Impl> self = weak.lock()) self->onListenerReadable();
                   });
  d.state = SocketState::Listening;
  return true;
}

}  // namespace varnel::platform
