/*
 * Opens outgoing connections and wires the Qt socket's signals to the handlers that turn them into
 * queued events. Connect sets the first state, creates the socket and starts connecting; the
 * signals then move the state forward. Once connected, the descriptor itself is watched for
 * readiness, and Qt's own read signal stands in when no watch is in place.
 */
#include <QHostAddress>
#include <QNetworkProxy>

#include "platform/SocketErrors.h"
#include "platform/SocketEventQueue.h"
#include "platform/TcpSocketImpl.h"

namespace varnel::platform {

using namespace detail;

void TcpSocket::Impl::attach(std::unique_ptr<QTcpSocket> s) {
  socket = std::move(s);
  socket->setProxy(QNetworkProxy::NoProxy);
  QTcpSocket* q = socket.get();
  QObject::connect(q, &QAbstractSocket::hostFound, q, [this] {
    if (state == SocketState::ResolvingHost) state = SocketState::HostResolved;
  });
  QObject::connect(q, &QAbstractSocket::stateChanged, q, [this](QAbstractSocket::SocketState s) {
    if (s == QAbstractSocket::ConnectingState &&
        (state == SocketState::ResolvingHost || state == SocketState::HostResolved)) {
      state = SocketState::Connecting;
    }
  });
  QObject::connect(q, &QAbstractSocket::connected, q, [this] {
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    applyKeepAlive();
    if (unbuffered) connFd = static_cast<int>(socket->socketDescriptor());
    if (unbuffered && !receivePaused) startWatching();
    // Until this step runs the state is not Connected, which makes onReadable queue its arrival
    // behind onConnect.
    post([](Impl& self) {
      self.state = SocketState::Connected;
      fire(self.owner->onConnect);
    });
  });
  QObject::connect(q, &QIODevice::readyRead, q, [this] { onReadyRead(); });
  QObject::connect(q, &QIODevice::channelReadyRead, q, [this](int) { onChannelReadyRead(); });
  QObject::connect(q, &QIODevice::bytesWritten, q, [this](qint64 written) { onBytesWritten(written); });
  QObject::connect(q, &QAbstractSocket::disconnected, q, [this] { onPeerClosed(); });
  QObject::connect(q, &QAbstractSocket::errorOccurred, q, [this](QAbstractSocket::SocketError e) { onSocketError(e); });
}

void TcpSocket::Impl::onReadyRead() {
  if (unbuffered) return;  // see onChannelReadyRead
  queueDataArrival();
}

void TcpSocket::Impl::onChannelReadyRead() {
  // watchedFd stays negative when the watcher refuses the descriptor; this signal then drives the
  // reading.
  if (watchedFd >= 0 || receivePaused) return;  // the watcher announces this connection
  onReadable();
}

bool TcpSocket::Connect(const std::string& host, uint16_t port) {
  Impl& d = *impl_;
  if (d.state != SocketState::Closed) {
    d.lastError = invalidState();
    return false;
  }
  d.release();
  const QString name = QString::fromStdString(host);
  d.state = QHostAddress(name).isNull() ? SocketState::ResolvingHost : SocketState::Connecting;
  d.attach(std::make_unique<QTcpSocket>());
  // Set before connectToHost, because the connected handler reads it to decide whether to take the
  // descriptor.
  d.unbuffered = true;
  d.socket->connectToHost(name, port, QIODevice::ReadWrite | QIODevice::Unbuffered);
  return true;
}

}  // namespace varnel::platform
