#include "platform/TcpSocket.h"

#include "platform/EventLoop.h"
#include "platform/ReadinessWatcher.h"
#include "platform/Reentry.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <utility>

namespace varnel::platform {
namespace {

namespace se = socket_errors;

SocketError errorFor(QAbstractSocket::SocketError error) {
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
      return {se::kConnectionRefused, "Connection is forcefully rejected"};
    case QAbstractSocket::RemoteHostClosedError:
      return {se::kConnectionReset, "Connection is reset by remote side"};
    case QAbstractSocket::HostNotFoundError:
      return {se::kHostNotFound, "Authoritative answer: Host not found"};
    case QAbstractSocket::SocketAccessError:
      return {se::kAccessDenied, "Permission denied"};
    case QAbstractSocket::SocketResourceError:
      return {se::kNoResources, "No buffer space is available"};
    case QAbstractSocket::SocketTimeoutError:
      return {se::kTimedOut, "Connection timed out"};
    case QAbstractSocket::NetworkError:
      return {se::kNetworkUnreachable, "Network is unreachable"};
    case QAbstractSocket::AddressInUseError:
      return {se::kAddressInUse, "Address in use"};
    case QAbstractSocket::SocketAddressNotAvailableError:
      return {se::kAddressNotAvailable, "Address is not available from the local machine"};
    default:
      return {se::kConnectionAborted, "Connection is aborted due to timeout or other failure"};
  }
}

// A failed read of a connection read past the socket object, as the socket
// would have reported it.
QAbstractSocket::SocketError socketErrorOf(int error) {
  switch (error) {
    case ECONNRESET:
    case EPIPE:
      return QAbstractSocket::RemoteHostClosedError;
    case ETIMEDOUT:
      return QAbstractSocket::SocketTimeoutError;
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTUNREACH:
      return QAbstractSocket::NetworkError;
    default:
      return QAbstractSocket::UnknownSocketError;
  }
}

SocketError invalidState() {
  return {se::kInvalidState, "Wrong protocol or connection state for the requested transaction or request"};
}

// Listeners resting for lack of descriptors: each one's wake-up.
std::vector<std::function<void()>>& restingListeners() {
  thread_local std::vector<std::function<void()>> list;
  return list;
}

// A descriptor was given back: every resting listener of this thread tries
// again, from the loop.
void descriptorFreed() {
  thread_local bool queued = false;
  if (queued || restingListeners().empty()) return;
  queued = true;
  postEvent([] {
    queued = false;
    std::vector<std::function<void()>> list;
    list.swap(restingListeners());
    for (const auto& wake : list) wake();
  });
}

// A connection a listener has taken from the system but no socket has
// accepted yet. The ConnectionRequest event owns it; Accept on any socket
// object finds it by its id while that event runs. Ids are process-wide
// because Accept names the connection by id alone.
struct PendingConnection {
  PendingConnection(int32_t requestId, int descriptor);
  ~PendingConnection();
  PendingConnection(const PendingConnection&) = delete;
  PendingConnection& operator=(const PendingConnection&) = delete;

  // Hands the descriptor over; the pending entry no longer owns it.
  int take() { return std::exchange(fd, -1); }

  int32_t id;
  int fd;  // owned until taken
};

// Only touched on the event loop's thread.
std::unordered_map<int32_t, PendingConnection*>& pendingConnections() {
  static std::unordered_map<int32_t, PendingConnection*> table;
  return table;
}

int32_t nextRequestId() {
  static int32_t last = 0;
  do {
    last = last == INT32_MAX ? 1 : last + 1;
  } while (pendingConnections().contains(last));
  return last;
}

PendingConnection::PendingConnection(int32_t requestId, int descriptor) : id(requestId), fd(descriptor) {
  pendingConnections()[id] = this;
}

PendingConnection::~PendingConnection() {
  auto& table = pendingConnections();
  if (auto it = table.find(id); it != table.end() && it->second == this) table.erase(it);
  if (fd >= 0) {
    ::close(fd);
    descriptorFreed();
  }
}

// A listener's failure from the system's error number.
SocketError errorForErrno(int error) {
  switch (error) {
    case EADDRINUSE:
      return {se::kAddressInUse, "Address in use"};
    case EADDRNOTAVAIL:
      return {se::kAddressNotAvailable, "Address is not available from the local machine"};
    case EACCES:
    case EPERM:
      return {se::kAccessDenied, "Permission denied"};
    case EMFILE:
    case ENFILE:
      return {se::kTooManyOpenFiles, "Too many open files"};
    case ENOBUFS:
    case ENOMEM:
      return {se::kNoResources, "No buffer space is available"};
    default:
      return {se::kConnectionAborted, std::strerror(error)};
  }
}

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

// Unsent bytes the system may hold for an accepted connection: it takes
// more only while it holds fewer, so what waits stays in the socket's own
// queue, where it is counted and can be replaced. Unsent bytes up to this
// mark count as on their way: the system wakes a writer only below it, and
// a smaller mark would cost a wake-up per few segments on a slow link.
constexpr int kNotSentLowWater = 16 * 1024;

// While sends are held, gathered bytes go to the system once this many
// wait, so a burst of large replies starts moving before the hold ends.
constexpr size_t kHeldSendBytes = 64 * 1024;

// Connections a listener takes from the system before the host has
// answered their requests: a flood of connects neither keeps the loop from
// other work nor holds more descriptors than the host means to use.
constexpr int kMaxWaitingRequests = 16;

// How long a listener rests after the system had no descriptor for a
// connection, unless a connection closes first.
constexpr int kAcceptRestMs = 1000;

// Socket events wait in queues per thread that a single posted call
// drains, in order: a burst of events (a frame sent to many connections)
// wakes the loop once instead of once per event. Events of client sockets
// have their own queue, which waits while the re-entry rule holds clients
// back (see Reentry.h); one socket's events all go to one queue, so they
// keep their order.
struct SocketEventQueue {
  std::deque<std::function<void()>> items;
  std::deque<std::function<void()>> clientItems;
  bool scheduled = false;
  const void* scheduledFor = nullptr;  // the application whose loop runs the drain
  // The application whose loop runs a drain once clients may run again.
  const void* waitingFor = nullptr;
};

SocketEventQueue& socketEvents() {
  thread_local SocketEventQueue queue;
  return queue;
}

void drainSocketEvents();

void scheduleDrain() {
  SocketEventQueue& q = socketEvents();
  if (q.scheduled && q.scheduledFor == QCoreApplication::instance()) return;
  q.scheduled = true;
  q.scheduledFor = QCoreApplication::instance();
  postEvent(drainSocketEvents);
}

// Client events wait for the gate without a drain spinning meanwhile.
void drainWhenClientsMayRun() {
  SocketEventQueue& q = socketEvents();
  if (q.waitingFor == QCoreApplication::instance()) return;
  q.waitingFor = QCoreApplication::instance();
  reentry::whenClientsMayRun([] {
    socketEvents().waitingFor = nullptr;
    if (!socketEvents().clientItems.empty()) scheduleDrain();
  });
}

void drainSocketEvents() {
  SocketEventQueue& q = socketEvents();
  q.scheduled = false;
  // Only what waits now: steps queued by these handlers come with the next
  // drain, so the loop's other work is not starved.
  for (size_t n = q.items.size(); n > 0 && !q.items.empty(); --n) {
    std::function<void()> step = std::move(q.items.front());
    q.items.pop_front();
    step();
  }
  for (size_t n = q.clientItems.size(); n > 0 && !q.clientItems.empty() && reentry::clientsMayRun(); --n) {
    std::function<void()> step = std::move(q.clientItems.front());
    q.clientItems.pop_front();
    const reentry::ClientHandlerScope scope;
    step();
  }
  if (!q.items.empty() || (!q.clientItems.empty() && reentry::clientsMayRun())) {
    scheduleDrain();
  } else if (!q.clientItems.empty()) {
    drainWhenClientsMayRun();
  }
}

void queueSocketEvent(std::function<void()> step, bool client) {
  SocketEventQueue& q = socketEvents();
  (client ? q.clientItems : q.items).push_back(std::move(step));
  if (client && !reentry::clientsMayRun()) {
    drainWhenClientsMayRun();
    return;
  }
  scheduleDrain();
}

// Calls a copy of the handler, so a handler that destroys the socket (and
// with it the handler object) stays valid while it runs.
template <typename F, typename... Args>
void fire(const F& handler, Args&&... args) {
  if (!handler) return;
  F call = handler;
  call(std::forward<Args>(args)...);
}

}  // namespace

class TcpSocket::Impl : public std::enable_shared_from_this<Impl> {
 public:
  explicit Impl(TcpSocket* o) : owner(o) {}
  ~Impl() { release(); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Runs step later on the event loop, unless the object is gone or the
  // connection it belongs to was closed meanwhile.
  // A client socket's steps wait while the re-entry rule holds clients
  // back; steps that run no handler of the host need not (quiet).
  void post(std::function<void(Impl&)> step, bool quiet = false) {
    queueSocketEvent(
        [weak = weak_from_this(), epoch = epoch, step = std::move(step)] {
          const std::shared_ptr<Impl> self = weak.lock();
          if (!self || !self->owner || self->epoch != epoch) return;
          step(*self);
        },
        clientWork && !quiet);
  }

  // Drops the current connection or listener without any further event.
  void release() {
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

  void attach(std::unique_ptr<QTcpSocket> s) {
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
      post([](Impl& self) {
        self.state = SocketState::Connected;
        fire(self.owner->onConnect);
      });
    });
    QObject::connect(q, &QIODevice::readyRead, q, [this] { onReadyRead(); });
    QObject::connect(q, &QIODevice::channelReadyRead, q, [this](int) { onChannelReadyRead(); });
    QObject::connect(q, &QIODevice::bytesWritten, q, [this](qint64 written) { onBytesWritten(written); });
    QObject::connect(q, &QAbstractSocket::disconnected, q, [this] { onPeerClosed(); });
    QObject::connect(q, &QAbstractSocket::errorOccurred, q,
                     [this](QAbstractSocket::SocketError e) { onSocketError(e); });
  }

  // Received bytes not taken yet: those moved out of the connection when it
  // ended, then those still in the connection's buffer.
  // The system's part is the count last looked at (see look()), so the
  // figure a handler is told stays true while it takes bytes, even though
  // taking lets the peer send more at once.
  int64_t received() const {
    auto n = static_cast<int64_t>(inbox.size() - inboxTaken);
    if (live() && !finished) n += connFd >= 0 ? kernelSeen : waiting();
    return n;
  }

  // Looks again at how many bytes wait in the system.
  void look() {
    if (connFd >= 0 && live() && !finished) kernelSeen = waiting();
  }

  // An outgoing connection is read past the socket object once connected:
  // the loop's watcher tells when it is readable, so the loop does not wait
  // on each connection itself. The socket's own read notice stops after it
  // went unanswered once; writing stays with the socket.
  void startWatching() {
    const int fd = connFd;
    if (fd < 0) return;
    const bool added = ReadinessWatcher::forThisThread().add(fd, [weak = weak_from_this()] {
      if (const std::shared_ptr<Impl> self = weak.lock()) self->onReadable();
    });
    if (added) watchedFd = fd;
  }

  void stopWatching() {
    if (watchedFd < 0) return;
    ReadinessWatcher::forThisThread().remove(watchedFd);
    watchedFd = -1;
  }

  // Bytes waiting in the system for this connection.
  int64_t waiting() const {
    if (connFd < 0) {
      return socket && socket->state() == QAbstractSocket::ConnectedState ? socket->bytesAvailable() : 0;
    }
    int n = 0;
    return ::ioctl(connFd, FIONREAD, &n) == 0 ? n : 0;
  }

  // Reads up to n bytes of the connection: the count, 0 when none wait, -1
  // when the connection is over (readError says how).
  int64_t readConnection(char* to, int64_t n) {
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

  // Appends what waits in the system for this connection to out: the read's
  // result (0 when nothing waited).
  int64_t appendWaiting(std::string& out) {
    const int64_t available = waiting();
    if (available <= 0) return 0;
    const size_t old = out.size();
    out.resize(old + static_cast<size_t>(available));
    const int64_t got = readConnection(out.data() + old, available);
    out.resize(old + static_cast<size_t>(got > 0 ? got : 0));
    kernelSeen = 0;
    return got;
  }

  // A watched connection learns of its end only by reading.
  void readFailed() {
    if (connFd < 0) return;  // the socket object reports its own
    onSocketError(readError);
  }

  // The connection's buffer keeps arriving bytes until they are taken, so a
  // taker reads them straight into its own memory; only when the connection
  // ends are they moved here, as the socket may drop them after that.
  void pullData() {
    if (!live()) return;
    appendWaiting(inbox);  // the end is being reported already
    stopWatching();
    queueDataArrival();
  }

  void onReadyRead() {
    if (unbuffered) return;  // see onChannelReadyRead
    queueDataArrival();
  }

  // An unbuffered connection announces arrivals at once, from the socket's
  // signal: its bytes stay in the system until taken, and an announcement
  // queued for later would let the loop see the same readiness once more
  // before they are. This signal, unlike readyRead, also comes while a
  // handler runs the loop, so arrivals then are announced inside it.
  void onChannelReadyRead() {
    if (watchedFd >= 0 || receivePaused) return;  // the watcher announces this connection
    onReadable();
  }

  void onReadable() {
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

  // An unbuffered connection learns that it ended only by reading: readable
  // with nothing to read means the peer closed or the connection failed.
  void probeEnd() {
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

  // An unbuffered connection is not watched again until it is read; bytes a
  // DataArrival handler left are moved here, so a later close is still seen.
  void keepUnread() {
    if (!unbuffered || !live() || finished || receivePaused) return;
    if (appendWaiting(inbox) < 0) readFailed();
  }

  int64_t take(char* buffer, int64_t maxBytes) {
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

  // One DataArrival waits at a time; it reports everything received by the
  // time it runs.
  void queueDataArrival() {
    if (dataEventQueued) return;
    look();
    if (received() == 0) return;
    postDataArrival();
  }

  void postDataArrival() {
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

  void onBytesWritten(qint64 written) {
    // The remaining count is read when the event runs, so it includes
    // anything sent since and the last report of a burst is the true one.
    // One step for both events: a burst of sends costs the loop little.
    post([written](Impl& self) {
      const uint64_t epochBefore = self.epoch;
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

  void onPeerClosed() {
    if (finished) return;
    finished = true;
    pullData();
    post([](Impl& self) {
      self.state = SocketState::PeerClosing;
      fire(self.owner->onClose);
    });
  }

  void onSocketError(QAbstractSocket::SocketError error) {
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

  void onIncoming(int descriptor) {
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

  void acceptMore() {
    if (listenFd >= 0 && listenNotifier && !resting && requestsWaiting < kMaxWaitingRequests)
      listenNotifier->setEnabled(true);
  }

  void onListenerReadable() {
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

  // The listener stops watching for a while instead of failing the same
  // accept over and over; a closing connection ends the rest early.
  void restAccepting(int error) {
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

  void resumeAccepting() {
    if (listenFd < 0 || !listenNotifier) return;
    if (acceptRest) acceptRest->stop();
    resting = false;
    acceptMore();
  }

  // Bytes the system holds unsent for an accepted connection beyond the
  // low-water mark (sent but unacknowledged bytes are on their way and not
  // counted).
  int64_t systemBacklog() const {
    int n = 0;
    if (ownedFd < 0 || ::ioctl(ownedFd, SIOCOUTQNSD, &n) != 0) return 0;
    backlogBound = std::max<int64_t>(0, n - kNotSentLowWater);
    return backlogBound;
  }

  int64_t pending() const {
    if (ownedFd >= 0) {
      // No backlog since the last look, as only our own sends add to it:
      // no need to ask the system (a look per request adds up).
      const int64_t backlog = backlogBound == 0 ? 0 : systemBacklog();
      return static_cast<int64_t>(outbox.size() - outboxSent) + backlog;
    }
    return socket ? static_cast<int64_t>(socket->bytesToWrite()) : 0;
  }

  void watchDrain() {
    if (ownedFd >= 0 && writeNotifier && !finished && !writeNotifier->isEnabled()) writeNotifier->setEnabled(true);
  }

  bool live() const { return socket || ownedFd >= 0; }

  void applyKeepAlive() {
    if (socket) socket->setSocketOption(QAbstractSocket::KeepAliveOption, keepAlive ? 1 : 0);
    if (ownedFd >= 0) {
      const int on = keepAlive ? 1 : 0;
      ::setsockopt(ownedFd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    }
  }

  // An accepted connection is the descriptor alone: the watcher reads it,
  // and writes go straight to the system, keeping only what it cannot take
  // yet, which a write notice sends later.
  void adopt(int fd) {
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

  // Answers false when the connection is already over.
  bool sendOwned(std::string_view bytes) {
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

  void queueOut(std::string_view bytes) {
    // Sent bytes leave the front once they are more than half, so the
    // queue is copied a bounded number of times per byte.
    if (outboxSent > 0 && outboxSent * 2 >= outbox.size()) {
      outbox.erase(0, outboxSent);
      outboxSent = 0;
    }
    outbox.append(bytes);
  }

  // Hands the system what it takes of the outbox without waiting: the bytes
  // written, or -1 with errno set when the connection failed.
  int64_t writeOutbox() {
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

  // Hands the queued bytes to the system in one write where it takes them;
  // the rest waits for the write notice. Answers false when the connection
  // is over.
  bool sendQueued() {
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

  void setSendHeld(bool held) {
    if (ownedFd < 0 || held == sendHeld) return;
    sendHeld = held;
    if (!held) sendQueued();
  }

  void onWritable() {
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

  void setReceivePaused(bool paused) {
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

  TcpSocket* owner;
  SocketState state = SocketState::Closed;
  uint64_t epoch = 0;
  std::unique_ptr<QTcpSocket> socket;  // outgoing connections
  int ownedFd = -1;                    // an accepted connection's descriptor
  std::string outbox;                  // bytes of ownedFd the system has not taken
  size_t outboxSent = 0;               // bytes at the front of outbox already sent
  bool sendHeld = false;               // sends gather in outbox until the hold ends
  bool flushQueued = false;            // a step that sends the gathered bytes is queued
  // Never below the system's unsent bytes beyond the mark (see
  // systemBacklog): the last look plus what was handed over since.
  mutable int64_t backlogBound = 0;
  std::unique_ptr<QSocketNotifier> writeNotifier;
  int listenFd = -1;  // a listener's descriptor
  std::unique_ptr<QSocketNotifier> listenNotifier;
  std::unique_ptr<QTimer> acceptRest;  // ends a listener's rest after a shortage
  bool resting = false;                // a listener waits for descriptors
  bool wakeRegistered = false;         // in restingListeners() until a descriptor comes back
  int requestsWaiting = 0;             // connection requests not answered yet
  std::string inbox;
  size_t inboxTaken = 0;  // bytes at the front of inbox already taken
  bool dataEventQueued = false;
  bool finished = false;  // Close or Error of this connection is queued
  // Connections read straight from the system into the taker's memory,
  // without the socket's own read buffer.
  bool unbuffered = false;
  bool receivePaused = false;  // the host takes no more bytes for now
  bool keepAlive = false;
  bool clientWork = false;   // events obey the re-entry rule's client bound; kept across Close
  uint64_t socketReads = 0;  // reads of the connection, so a handler's read is seen
  int delivering = 0;        // DataArrival handlers running inside the socket's signal
  int watchedFd = -1;        // the connection's descriptor while the watcher has it
  int connFd = -1;           // the descriptor this object reads, once connected
  int64_t kernelSeen = 0;    // bytes waiting in the system when last looked at
  QAbstractSocket::SocketError readError = QAbstractSocket::UnknownSocketError;
  SocketError lastError;
};

TcpSocket::TcpSocket() : impl_(std::make_shared<Impl>(this)) {}

TcpSocket::~TcpSocket() {
  // An event running right now keeps the state object alive; it must see
  // that its socket is gone.
  impl_->owner = nullptr;
  impl_->release();
}

SocketState TcpSocket::State() const { return impl_->state; }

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
  d.unbuffered = true;
  d.socket->connectToHost(name, port, QIODevice::ReadWrite | QIODevice::Unbuffered);
  return true;
}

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
