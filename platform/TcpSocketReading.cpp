#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/ReadinessWatcher.h"
#include "platform/Reentry.h"
#include "platform/SocketErrors.h"
#include "platform/SocketEventQueue.h"
#include "platform/TcpSocketImpl.h"

namespace varnel::platform {

using namespace detail;

int64_t TcpSocket::Impl::received() const {
  auto n = static_cast<int64_t>(inbox.size() - inboxTaken);
  if (live() && !finished) n += connFd >= 0 ? kernelSeen : waiting();
  return n;
}

void TcpSocket::Impl::look() {
  if (connFd >= 0 && live() && !finished) kernelSeen = waiting();
}

void TcpSocket::Impl::startWatching() {
  const int fd = connFd;
  if (fd < 0) return;
  ReadinessWatcher& watcher =
      clientWork ? ReadinessWatcher::forClientWorkOnThisThread() : ReadinessWatcher::forThisThread();
  const bool added = watcher.add(fd, [weak = weak_from_this()] {
    if (const std::shared_ptr<Impl> self = weak.lock()) self->onReadable();
  });
  if (!added) return;
  watchedFd = fd;
  watchedAsClient = clientWork;
}

void TcpSocket::Impl::stopWatching() {
  if (watchedFd < 0) return;
  (watchedAsClient ? ReadinessWatcher::forClientWorkOnThisThread() : ReadinessWatcher::forThisThread())
      .remove(watchedFd);
  watchedFd = -1;
}

int64_t TcpSocket::Impl::waiting() const {
  if (connFd < 0) {
    return socket && socket->state() == QAbstractSocket::ConnectedState ? socket->bytesAvailable() : 0;
  }
  int n = 0;
  return ::ioctl(connFd, FIONREAD, &n) == 0 ? n : 0;
}

int64_t TcpSocket::Impl::readConnection(char* to, int64_t n) {
  ++socketReads;
  if (connFd < 0) {
    const qint64 got = socket->read(to, n);
    if (got < 0) readError = socket->error();
    return got;
  }
  const ssize_t got = ::recv(connFd, to, static_cast<size_t>(n), MSG_DONTWAIT);
  if (got > 0) {
    kernelSeen = std::max<int64_t>(0, kernelSeen - got);
    return got;
  }
  kernelSeen = 0;
  if (got == 0) {
    readError = QAbstractSocket::RemoteHostClosedError;
    return -1;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  readError = socketErrorOf(errno);
  return -1;
}

int64_t TcpSocket::Impl::appendWaiting(std::string& out) {
  const int64_t available = waiting();
  if (available <= 0) return 0;
  const size_t old = out.size();
  out.resize(old + static_cast<size_t>(available));
  const int64_t got = readConnection(out.data() + old, available);
  out.resize(old + static_cast<size_t>(got > 0 ? got : 0));
  kernelSeen = 0;
  return got;
}

void TcpSocket::Impl::readFailed() {
  if (connFd < 0) return;  // the socket object reports its own
  onSocketError(readError);
}

void TcpSocket::Impl::pullData() {
  if (!live()) return;
  appendWaiting(inbox);  // the end is being reported already
  stopWatching();
  queueDataArrival();
}

void TcpSocket::Impl::onReadable() {
  if (!unbuffered || finished || !live() || !owner || receivePaused) return;
  if (clientWork && !reentry::clientsMayRun()) {
    // Level-triggered readiness would fire again at every pass while the
    // handler waits: the connection is watched again once it may run.
    stopWatching();
    post([](Impl& self) {
      if (!self.finished && !self.receivePaused && self.live()) self.startWatching();
    });
    return;
  }
  // Asking how much waits is a system call: once here.
  const int64_t available = waiting();
  kernelSeen = available;
  if (available == 0) {
    probeEnd();
    queueDataArrival();
    return;
  }
  if (dataEventQueued) return;  // the queued announcement reports these too
  if (state != SocketState::Connected) {
    queueDataArrival();  // bytes right behind the connect come after its event
    return;
  }
  const std::shared_ptr<Impl> self = shared_from_this();  // the handler may destroy the socket object
  const int64_t total = static_cast<int64_t>(inbox.size() - inboxTaken) + available;
  const uint64_t epochBefore = epoch;
  const uint64_t readsBefore = socketReads;
  ++delivering;
  {
    const reentry::ClientHandlerScope scope;
    fire(owner->onDataArrival, total);
  }
  --delivering;
  if (owner && epoch == epochBefore && socketReads == readsBefore) keepUnread();
}

void TcpSocket::Impl::probeEnd() {
  char byte = 0;
  const int64_t got = readConnection(&byte, 1);
  if (got > 0) {
    inbox.push_back(byte);  // arrived just now after all
  } else if (got < 0) {
    const QAbstractSocket::SocketError error = readError;
    if (error == QAbstractSocket::RemoteHostClosedError) {
      onPeerClosed();
    } else {
      onSocketError(error == QAbstractSocket::TemporaryError ? QAbstractSocket::UnknownSocketError : error);
    }
  }
}

void TcpSocket::Impl::keepUnread() {
  if (!unbuffered || !live() || finished || receivePaused) return;
  if (appendWaiting(inbox) < 0) readFailed();
}

int64_t TcpSocket::Impl::take(char* buffer, int64_t maxBytes) {
  if (maxBytes <= 0) return 0;
  int64_t done = 0;
  if (inboxTaken < inbox.size()) {
    done = std::min(maxBytes, static_cast<int64_t>(inbox.size() - inboxTaken));
    std::memcpy(buffer, inbox.data() + inboxTaken, static_cast<size_t>(done));
    inboxTaken += static_cast<size_t>(done);
    // Taken bytes are dropped once all are taken, so small takes stay linear.
    if (inboxTaken == inbox.size()) {
      inbox.clear();
      inboxTaken = 0;
    }
  }
  if (done < maxBytes && live() && !finished) {
    int64_t want = maxBytes - done;
    if (connFd >= 0) {
      if (kernelSeen == 0) look();
      want = std::min(want, kernelSeen);
      if (want == 0) return done;
    }
    const int64_t got = readConnection(buffer + done, want);
    if (got > 0) done += got;
    if (got < 0) readFailed();
  }
  return done;
}

void TcpSocket::Impl::queueDataArrival() {
  if (dataEventQueued) return;
  look();
  if (received() == 0) return;
  postDataArrival();
}

void TcpSocket::Impl::postDataArrival() {
  dataEventQueued = true;
  post([](Impl& self) {
    self.dataEventQueued = false;
    self.look();
    const int64_t total = self.received();
    if (total == 0) return;
    const uint64_t epochBefore = self.epoch;
    const uint64_t readsBefore = self.socketReads;
    fire(self.owner->onDataArrival, total);
    if (self.owner && self.epoch == epochBefore && self.socketReads == readsBefore) self.keepUnread();
  });
}

void TcpSocket::Impl::onBytesWritten(qint64 written) {
  // The remaining count is read when the event runs, so it includes
  // anything sent since and the last report of a burst is the true one.
  // One step for both events: a burst of sends costs the loop little.
  post([written](Impl& self) {
    const uint64_t epochBefore = self.epoch;
    self.refreshBacklog();
    const int64_t remaining = self.pending();
    // The system still holds unsent bytes: the write notice tells when it
    // has sent them, so the host hears of the drain.
    if (remaining > 0) self.watchDrain();
    fire(self.owner->onSendProgress, static_cast<int64_t>(written), remaining);
    if (remaining == 0 && self.owner && self.owner->onSendComplete && self.epoch == epochBefore &&
        self.pending() == 0) {
      fire(self.owner->onSendComplete);
    }
  });
}

void TcpSocket::Impl::onPeerClosed() {
  if (finished) return;
  finished = true;
  pullData();
  post([](Impl& self) {
    self.state = SocketState::PeerClosing;
    fire(self.owner->onClose);
  });
}

void TcpSocket::Impl::onSocketError(QAbstractSocket::SocketError error) {
  // A closing peer shows up as this error too; it is the Close event.
  if (error == QAbstractSocket::RemoteHostClosedError) {
    onPeerClosed();
    return;
  }
  if (error == QAbstractSocket::TemporaryError || finished) return;
  finished = true;
  pullData();
  post([err = errorFor(error)](Impl& self) {
    self.state = SocketState::Error;
    self.lastError = err;
    fire(self.owner->onError, err.number, err.description);
  });
}

void TcpSocket::Impl::setReceivePaused(bool paused) {
  if (paused == receivePaused) return;
  receivePaused = paused;
  // An accepted connection has a descriptor and no socket object: it too
  // must leave the watcher, or its readiness fires at every pass.
  if (!live() || finished || !unbuffered) return;
  if (paused) {
    stopWatching();
    return;
  }
  // The watcher reports what came meanwhile, the end included.
  startWatching();
  queueDataArrival();
}

}  // namespace varnel::platform
