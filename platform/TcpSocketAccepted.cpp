#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "platform/PendingConnections.h"
#include "platform/SocketErrors.h"
#include "platform/TcpSocketImpl.h"

namespace varnel::platform {

using namespace detail;

namespace {

namespace se = socket_errors;

// Unsent bytes the system may hold for an accepted connection: it takes
// more only while it holds fewer, so what waits stays in the socket's own
// queue, where it is counted and can be replaced. Unsent bytes up to this
// mark count as on their way: the system wakes a writer only below it, and
// a smaller mark would cost a wake-up per few segments on a slow link.
constexpr int kNotSentLowWater = 16 * 1024;

// While sends are held, gathered bytes go to the system once this many
// wait, so a burst of large replies starts moving before the hold ends.
constexpr size_t kHeldSendBytes = 64 * 1024;

}  // namespace

void TcpSocket::Impl::adopt(int fd) {
  ownedFd = fd;
  connFd = fd;
  unbuffered = true;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kNotSentLowWater, sizeof kNotSentLowWater);
  applyKeepAlive();
  writeNotifier.reset(new QSocketNotifier(fd, QSocketNotifier::Write));
  writeNotifier->setEnabled(false);
  QObject::connect(writeNotifier.get(), &QSocketNotifier::activated, writeNotifier.get(), [weak = weak_from_this()] {
    if (const std::shared_ptr<Impl> self = weak.lock()) self->onWritable();
  });
}

void TcpSocket::Impl::refreshBacklog() {
  if (backlogBound != 0) backlogBound = systemBacklog();
}

int64_t TcpSocket::Impl::systemBacklog() const {
  int n = 0;
  if (ownedFd < 0 || ::ioctl(ownedFd, SIOCOUTQNSD, &n) != 0) return 0;
  return std::max<int64_t>(0, n - kNotSentLowWater);
}

void TcpSocket::Impl::watchDrain() {
  if (ownedFd >= 0 && writeNotifier && !finished && !writeNotifier->isEnabled()) writeNotifier->setEnabled(true);
}

bool TcpSocket::Impl::sendOwned(std::string_view bytes) {
  if (sendHeld) {
    queueOut(bytes);
    if (outbox.size() - outboxSent >= kHeldSendBytes) return sendQueued();
    if (!flushQueued) {
      // A handler that lets events run while the hold lasts must not
      // keep gathered replies from the peer.
      flushQueued = true;
      post(
          [](Impl& self) {
            self.flushQueued = false;
            self.sendQueued();
          },
          true);
    }
    return true;
  }
  int64_t direct = 0;
  if (outboxSent == outbox.size()) {
    const ssize_t n = ::send(ownedFd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      onSocketError(socketErrorOf(errno));
      return false;
    }
    direct = n > 0 ? n : 0;
    backlogBound += direct;
    bytes.remove_prefix(static_cast<size_t>(direct));
  }
  if (!bytes.empty()) {
    queueOut(bytes);
    writeNotifier->setEnabled(true);
  }
  if (direct > 0) onBytesWritten(direct);
  return true;
}

void TcpSocket::Impl::queueOut(std::string_view bytes) {
  // Sent bytes leave the front once they are more than half, so the
  // queue is copied a bounded number of times per byte.
  if (outboxSent > 0 && outboxSent * 2 >= outbox.size()) {
    outbox.erase(0, outboxSent);
    outboxSent = 0;
  }
  outbox.append(bytes);
}

int64_t TcpSocket::Impl::writeOutbox() {
  int64_t written = 0;
  while (outboxSent < outbox.size()) {
    const ssize_t n =
        ::send(ownedFd, outbox.data() + outboxSent, outbox.size() - outboxSent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return -1;
    }
    outboxSent += static_cast<size_t>(n);
    written += n;
  }
  backlogBound += written;
  return written;
}

bool TcpSocket::Impl::sendQueued() {
  if (ownedFd < 0 || finished) return false;
  if (outboxSent == outbox.size() || writeNotifier->isEnabled()) return true;  // the notice sends them
  const int64_t written = writeOutbox();
  if (written < 0) {
    onSocketError(socketErrorOf(errno));
    return false;
  }
  if (outboxSent == outbox.size()) {
    outbox.clear();
    outboxSent = 0;
  } else {
    writeNotifier->setEnabled(true);
  }
  if (written > 0) onBytesWritten(written);
  return true;
}

void TcpSocket::Impl::setSendHeld(bool held) {
  if (ownedFd < 0 || held == sendHeld) return;
  sendHeld = held;
  if (!held) sendQueued();
}

void TcpSocket::Impl::onWritable() {
  if (ownedFd < 0 || finished) return;
  const int64_t written = writeOutbox();
  if (written < 0) {
    const int error = errno;
    writeNotifier->setEnabled(false);
    onSocketError(socketErrorOf(error));
    return;
  }
  if (outboxSent < outbox.size()) {
    if (written > 0) onBytesWritten(written);
    return;
  }
  outbox.clear();
  outboxSent = 0;
  writeNotifier->setEnabled(false);
  // Writable with bytes still unsent in the system is no drain: the
  // connection failed, or the notice was spurious.
  if (systemBacklog() > 0) {
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(ownedFd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error != 0) {
      onSocketError(socketErrorOf(error));
      return;
    }
    if (written == 0) return;
  }
  onBytesWritten(written);
}

bool TcpSocket::Accept(int32_t requestId) {
  Impl& d = *impl_;
  if (d.state != SocketState::Closed) {
    d.lastError = invalidState();
    return false;
  }
  auto& table = pendingConnections();
  const auto it = table.find(requestId);
  if (it == table.end() || it->second->fd < 0) {
    d.lastError = {se::kInvalidArgument, "Invalid argument"};
    return false;
  }
  const int fd = it->second->take();
  table.erase(it);
  d.release();
  // The same read path as an outgoing connection: the system's bytes go
  // straight to the taker.
  d.adopt(fd);
  d.state = SocketState::Connected;
  if (!d.receivePaused) d.startWatching();
  // Bytes and a close that came before the accept were not announced yet;
  // they are announced later, from the loop.
  if (d.waiting() == 0) d.probeEnd();
  d.queueDataArrival();
  return true;
}

}  // namespace varnel::platform
