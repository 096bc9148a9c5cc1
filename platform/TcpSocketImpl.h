#pragma once

// The state behind one TcpSocket, shared by the files that implement it by
// concern: TcpSocket.cpp (lifetime, the public calls), TcpSocketReading.cpp
// (the read path and the events of a connection), TcpSocketOutgoing.cpp,
// TcpSocketAccepted.cpp and TcpSocketListener.cpp. Only those include it.

#include <QAbstractSocket>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/TcpSocket.h"

namespace varnel::platform {

class TcpSocket::Impl : public std::enable_shared_from_this<Impl> {
 public:
  explicit Impl(TcpSocket* o) : owner(o) {}
  ~Impl() { release(); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  bool live() const { return socket || ownedFd >= 0; }

  // --- Lifetime and events (TcpSocket.cpp) ---

  // Runs step later on the event loop, unless the object is gone or the
  // connection it belongs to was closed meanwhile.
  // A client socket's steps wait while the re-entry rule holds clients
  // back; steps that run no handler of the host need not (quiet).
  void post(std::function<void(Impl&)> step, bool quiet = false);

  // Drops the current connection or listener without any further event.
  void release();

  int64_t pending() const;

  void applyKeepAlive();

  // --- The read path both kinds of connection share, and their events (TcpSocketReading.cpp) ---

  // Received bytes not taken yet: those moved out of the connection when it
  // ended, then those still in the connection's buffer.
  // The system's part is the count last looked at (see look()), so the
  // figure a handler is told stays true while it takes bytes, even though
  // taking lets the peer send more at once.
  int64_t received() const;

  // Looks again at how many bytes wait in the system.
  void look();

  // An outgoing connection is read past the socket object once connected:
  // the loop's watcher tells when it is readable, so the loop does not wait
  // on each connection itself. The socket's own read notice stops after it
  // went unanswered once; writing stays with the socket.
  void startWatching();

  void stopWatching();

  // Bytes waiting in the system for this connection.
  int64_t waiting() const;

  // Reads up to n bytes of the connection: the count, 0 when none wait, -1
  // when the connection is over (readError says how).
  int64_t readConnection(char* to, int64_t n);

  // Appends what waits in the system for this connection to out: the read's
  // result (0 when nothing waited).
  int64_t appendWaiting(std::string& out);

  // A watched connection learns of its end only by reading.
  void readFailed();

  // The connection's buffer keeps arriving bytes until they are taken, so a
  // taker reads them straight into its own memory; only when the connection
  // ends are they moved here, as the socket may drop them after that.
  void pullData();

  void onReadable();

  // An unbuffered connection learns that it ended only by reading: readable
  // with nothing to read means the peer closed or the connection failed.
  void probeEnd();

  // An unbuffered connection is not watched again until it is read; bytes a
  // DataArrival handler left are moved here, so a later close is still seen.
  void keepUnread();

  int64_t take(char* buffer, int64_t maxBytes);

  // One DataArrival waits at a time; it reports everything received by the
  // time it runs.
  void queueDataArrival();

  void postDataArrival();

  void onBytesWritten(qint64 written);

  void onPeerClosed();

  void onSocketError(QAbstractSocket::SocketError error);

  void setReceivePaused(bool paused);

  // --- An outgoing connection (a socket object) (TcpSocketOutgoing.cpp) ---

  void attach(std::unique_ptr<QTcpSocket> s);

  void onReadyRead();

  // An unbuffered connection announces arrivals at once, from the socket's
  // signal: its bytes stay in the system until taken, and an announcement
  // queued for later would let the loop see the same readiness once more
  // before they are. This signal, unlike readyRead, also comes while a
  // handler runs the loop, so arrivals then are announced inside it.
  void onChannelReadyRead();

  // --- An accepted connection (a descriptor alone) (TcpSocketAccepted.cpp) ---

  // An accepted connection is the descriptor alone: the watcher reads it,
  // and writes go straight to the system, keeping only what it cannot take
  // yet, which a write notice sends later.
  void adopt(int fd);

  // Bytes the system holds unsent for an accepted connection beyond the
  // low-water mark (sent but unacknowledged bytes are on their way and not
  // counted).
  int64_t systemBacklog() const;
  // Lowers backlogBound to what the system holds now.
  void refreshBacklog();

  void watchDrain();

  // Answers false when the connection is already over.
  bool sendOwned(std::string_view bytes);

  void queueOut(std::string_view bytes);

  // Hands the system what it takes of the outbox without waiting: the bytes
  // written, or -1 with errno set when the connection failed.
  int64_t writeOutbox();

  // Hands the queued bytes to the system in one write where it takes them;
  // the rest waits for the write notice. Answers false when the connection
  // is over.
  bool sendQueued();

  void setSendHeld(bool held);

  void onWritable();

  // --- A listener (TcpSocketListener.cpp) ---

  void onIncoming(int descriptor);

  void acceptMore();

  void onListenerReadable();

  // The listener stops watching for a while instead of failing the same
  // accept over and over; a closing connection ends the rest early.
  void restAccepting(int error);

  void resumeAccepting();

  TcpSocket* owner;
  SocketState state = SocketState::Closed;
  uint64_t epoch = 0;
  bool keepAlive = false;
  bool clientWork = false;  // events obey the re-entry rule's client bound; kept across Close
  SocketError lastError;

  // The read path.
  std::string inbox;
  size_t inboxTaken = 0;  // bytes at the front of inbox already taken
  bool dataEventQueued = false;
  bool finished = false;  // Close or Error of this connection is queued
  // Connections read straight from the system into the taker's memory,
  // without the socket's own read buffer.
  bool unbuffered = false;
  bool receivePaused = false;    // the host takes no more bytes for now
  uint64_t socketReads = 0;      // reads of the connection, so a handler's read is seen
  int watchedFd = -1;            // the connection's descriptor while the watcher has it
  bool watchedAsClient = false;  // by the watcher of client connections
  int connFd = -1;               // the descriptor this object reads, once connected
  int64_t kernelSeen = 0;        // bytes waiting in the system when last looked at
  QAbstractSocket::SocketError readError = QAbstractSocket::UnknownSocketError;

  // An outgoing connection.
  std::unique_ptr<QTcpSocket> socket;
  int delivering = 0;  // DataArrival handlers running inside the socket's signal

  // An accepted connection.
  int ownedFd = -1;          // its descriptor
  std::string outbox;        // bytes of ownedFd the system has not taken
  size_t outboxSent = 0;     // bytes at the front of outbox already sent
  bool sendHeld = false;     // sends gather in outbox until the hold ends
  bool flushQueued = false;  // a step that sends the gathered bytes is queued
  // Never below the system's unsent bytes beyond the mark (see
  // systemBacklog): the last look plus what was handed over since; 0 spares
  // BytesPending a look at the system.
  int64_t backlogBound = 0;
  std::unique_ptr<QSocketNotifier> writeNotifier;

  // A listener.
  int listenFd = -1;
  std::unique_ptr<QSocketNotifier> listenNotifier;
  std::unique_ptr<QTimer> acceptRest;  // ends a listener's rest after a shortage
  bool resting = false;                // a listener waits for descriptors
  bool wakeRegistered = false;         // in restingListeners() until a descriptor comes back
  int requestsWaiting = 0;             // connection requests not answered yet
};

}  // namespace varnel::platform
