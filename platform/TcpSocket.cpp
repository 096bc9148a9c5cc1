#include "platform/TcpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>

#include "platform/EventLoop.h"
#include "platform/ListenerWakeups.h"
#include "platform/SocketErrors.h"
#include "platform/SocketEventQueue.h"
#include "platform/TcpSocketImpl.h"

namespace varnel::platform {

using namespace detail;

void TcpSocket::Impl::post(std::function<void(Impl&)> step, bool quiet) {
  queueSocketEvent(
      [weak = weak_from_this(), epoch = epoch, step = std::move(step)] {
        const std::shared_ptr<Impl> self = weak.lock();
        if (!self || !self->owner || self->epoch != epoch) return;
        step(*self);
      },
      clientWork && !quiet);
}

void TcpSocket::Impl::release() {
  ++epoch;
  stopWatching();
  if (socket) {
    socket->disconnect();
    // Hand whatever the system takes now; the rest is dropped with the socket.
    if (socket->state() == QAbstractSocket::ConnectedState) socket->flush();
    socket->abort();
    if (delivering > 0) {
      // Released from a handler that runs inside the socket's own signal:
      // the object goes once the loop is back in control.
      postEvent([retired = std::shared_ptr<QTcpSocket>(std::move(socket))] {});
    }
    socket.reset();
  }
  if (ownedFd >= 0) {
    if (writeNotifier) {
      writeNotifier->setEnabled(false);
      writeNotifier->disconnect();
      writeNotifier.release()->deleteLater();  // may be inside its own signal
    }
    // Hand whatever the system takes now, as much as its buffer holds; the
    // rest is dropped.
    if (outboxSent < outbox.size()) {
      const int systemDefault = 0;
      ::setsockopt(ownedFd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &systemDefault, sizeof systemDefault);
      (void)::send(ownedFd, outbox.data() + outboxSent, outbox.size() - outboxSent, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    ::close(ownedFd);
    ownedFd = -1;
    descriptorFreed();
  }
  outbox.clear();
  outboxSent = 0;
  sendHeld = false;
  flushQueued = false;
  backlogBound = 0;
  if (listenFd >= 0) {
    listenNotifier->setEnabled(false);
    listenNotifier->disconnect();
    listenNotifier.release()->deleteLater();  // may be inside its own signal
    if (acceptRest) {
      acceptRest->stop();
      acceptRest->disconnect();
      acceptRest.release()->deleteLater();
    }
    ::close(listenFd);
    listenFd = -1;
    resting = false;
    requestsWaiting = 0;
  }
  inbox.clear();
  inboxTaken = 0;
  connFd = -1;
  kernelSeen = 0;
  dataEventQueued = false;
  finished = false;
  unbuffered = false;
  receivePaused = false;
  state = SocketState::Closed;
}

int64_t TcpSocket::Impl::pending() const {
  if (ownedFd >= 0) {
    // No backlog since the last look, as only our own sends add to it:
    // no need to ask the system (a look per request adds up).
    const int64_t backlog = backlogBound == 0 ? 0 : systemBacklog();
    return static_cast<int64_t>(outbox.size() - outboxSent) + backlog;
  }
  return socket ? static_cast<int64_t>(socket->bytesToWrite()) : 0;
}

void TcpSocket::Impl::applyKeepAlive() {
  if (socket) socket->setSocketOption(QAbstractSocket::KeepAliveOption, keepAlive ? 1 : 0);
  if (ownedFd >= 0) {
    const int on = keepAlive ? 1 : 0;
    ::setsockopt(ownedFd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  }
}

TcpSocket::TcpSocket() : impl_(std::make_shared<Impl>(this)) {}

TcpSocket::~TcpSocket() {
  // An event running right now keeps the state object alive; it must see
  // that its socket is gone.
  impl_->owner = nullptr;
  impl_->release();
}

SocketState TcpSocket::State() const { return impl_->state; }

bool TcpSocket::SendData(std::string_view bytes) {
  Impl& d = *impl_;
  if (d.state != SocketState::Connected || !d.live() || d.finished) {
    d.lastError = invalidState();
    return false;
  }
  if (bytes.empty()) return true;
  if (d.ownedFd >= 0) {
    if (d.sendOwned(bytes)) return true;
    d.lastError = invalidState();
    return false;
  }
  const qint64 queuedBefore = d.socket->bytesToWrite();
  if (d.socket->write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
    // The connection is already gone; its Close or Error event is on its way.
    d.lastError = invalidState();
    return false;
  }
  if (d.unbuffered && queuedBefore == 0) {
    // An unbuffered socket hands bytes to the system at once without
    // reporting them; only what it had to keep is reported later.
    const qint64 direct = static_cast<qint64>(bytes.size()) - d.socket->bytesToWrite();
    if (direct > 0) d.onBytesWritten(direct);
  }
  // Hand what the system takes now instead of waiting for the next loop pass.
  d.socket->flush();
  return true;
}

std::string TcpSocket::GetData() {
  Impl& d = *impl_;
  std::string out;
  out.swap(d.inbox);
  out.erase(0, d.inboxTaken);
  d.inboxTaken = 0;
  if (d.live() && !d.finished && d.appendWaiting(out) < 0) d.readFailed();
  return out;
}

int64_t TcpSocket::GetData(char* buffer, int64_t maxBytes) { return impl_->take(buffer, maxBytes); }

int64_t TcpSocket::BytesReceived() const { return impl_->received(); }

void TcpSocket::Close() { impl_->release(); }

void TcpSocket::SetKeepAlive(bool on) {
  impl_->keepAlive = on;
  impl_->applyKeepAlive();
}

void TcpSocket::SetClientWork(bool on) { impl_->clientWork = on; }

void TcpSocket::SetReceivePaused(bool paused) { impl_->setReceivePaused(paused); }

bool TcpSocket::ReceivePaused() const { return impl_->receivePaused; }

void TcpSocket::SetSendHeld(bool held) { impl_->setSendHeld(held); }

namespace {

// The address of one end of a descriptor's connection.
bool endOf(int fd, bool peer, QHostAddress& address, uint16_t& port) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  auto* sa = reinterpret_cast<sockaddr*>(&ss);
  if ((peer ? ::getpeername(fd, sa, &len) : ::getsockname(fd, sa, &len)) != 0) return false;
  address = QHostAddress(sa);
  port = 0;
  if (ss.ss_family == AF_INET) port = ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) port = ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return true;
}

}  // namespace

uint16_t TcpSocket::LocalPort() const {
  if (impl_->socket) return impl_->socket->localPort();
  QHostAddress address;
  uint16_t port = 0;
  const int fd = impl_->listenFd >= 0 ? impl_->listenFd : impl_->ownedFd;
  if (fd >= 0 && endOf(fd, false, address, port)) return port;
  return 0;
}

std::string TcpSocket::RemoteHostIP() const {
  QHostAddress peer;
  uint16_t port = 0;
  if (impl_->socket) {
    peer = impl_->socket->peerAddress();
  } else if (impl_->ownedFd < 0 || !endOf(impl_->ownedFd, true, peer, port)) {
    return {};
  }
  bool isV4 = false;
  const quint32 v4 = peer.toIPv4Address(&isV4);  // also unwraps ::ffff:a.b.c.d
  return (isV4 ? QHostAddress(v4) : peer).toString().toStdString();
}

uint16_t TcpSocket::RemotePort() const {
  if (impl_->socket) return impl_->socket->peerPort();
  QHostAddress address;
  uint16_t port = 0;
  if (impl_->ownedFd >= 0 && endOf(impl_->ownedFd, true, address, port)) return port;
  return 0;
}

int64_t TcpSocket::BytesPending() const { return impl_->pending(); }

const SocketError& TcpSocket::LastError() const { return impl_->lastError; }

}  // namespace varnel::platform
