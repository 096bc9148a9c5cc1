/*
 * An flock on a file in the folder decides which process is the holder, and the socket beside it
 * is set up only after that lock is won. A process whose tryLock gives kHeldByOther can call
 * ActivatePrevInstance, which sends a request and blocks for the reply. The holder replies from
 * its event loop, so requests are answered only while that loop runs.
 */
#include "server/service/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QLocalServer>
#include <QLocalSocket>

namespace varnel {

namespace {

constexpr const char* kLockName = "/Varnel2Srv.lock";
constexpr const char* kSocketName = "/Varnel2Srv.sock";
constexpr const char* kActivate = "activate\n";
constexpr int kAnswerWaitMs = 2000;

}  // namespace

SingleInstance::SingleInstance(std::string folder) : m_folder(std::move(folder)) {}

SingleInstance::~SingleInstance() {
  // The socket goes while the lock is still held, so that closing it cannot disturb the socket of
  // the next holder.
  if (m_server) {
    m_server->close();
    m_server.reset();
  }
  if (m_fd >= 0) ::close(m_fd);  // releases the lock
}

std::string SingleInstance::socketPath() const { return m_folder + kSocketName; }

SingleInstance::LockResult SingleInstance::tryLock(std::string& errorText) {
  // Opening the file again would give a second open file description, whose flock conflicts with
  // the one already held.
  if (m_fd >= 0) return LockResult::kLocked;
  const std::string path = m_folder + kLockName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    errorText = path + ": " + std::strerror(errno);
    return LockResult::kFailed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return LockResult::kHeldByOther;
    errorText = path + ": " + std::strerror(err);
    return LockResult::kFailed;
  }
  m_fd = fd;
  // The holder of the lock owns the socket name: a file left by a crashed
  // holder is stale and goes.
  QLocalServer::removeServer(QString::fromStdString(socketPath()));
  m_server = std::make_unique<QLocalServer>();
  QObject::connect(m_server.get(), &QLocalServer::newConnection, [this] {
    while (QLocalSocket* peer = m_server->nextPendingConnection()) {
      QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
        if (!peer->readAll().contains("activate")) return;
        if (onActivate) onActivate();
        peer->write("ok\n");
        peer->flush();
      });
    }
  });
  m_server->listen(QString::fromStdString(socketPath()));
  return LockResult::kLocked;
}

// Connecting, writing and reading wait up to 2000 ms each, so a silent holder can delay the caller
// by about 6 seconds.
bool SingleInstance::ActivatePrevInstance() const {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(socketPath()));
  if (!socket.waitForConnected(kAnswerWaitMs)) return false;
  socket.write(kActivate);
  socket.flush();
  if (socket.bytesToWrite() > 0 && !socket.waitForBytesWritten(kAnswerWaitMs)) return false;
  const bool answered = socket.waitForReadyRead(kAnswerWaitMs) && socket.readAll().startsWith("ok");
  socket.disconnectFromServer();
  return answered;
}

}  // namespace varnel
