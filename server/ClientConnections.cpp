/*
 * Opens and closes the listening socket and clears a client's record when its socket is closed.
 * Sockets and records share one index: the constructor makes one of each, and resetTable sizes the
 * table to the sockets again. RestartListening leaves its outcome in ListenerState.
 */
#include "server/ClientConnections.h"

#include "platform/EventLoop.h"
#include "server/ServerProcess.h"

namespace varnel {

ClientConnections::ClientConnections(const ServerProcess& process) : m_process(process), m_table(1) {
  Winsock.push_back(std::make_unique<platform::TcpSocket>());
}

ClientConnections::~ClientConnections() = default;

void ClientConnections::resetTable() { m_table.assign(Winsock.size(), ClientConnection{}); }

void ClientConnections::RestartListening() {
  ListenSock.Close();
  // Pending events run between giving up the old listener and opening the new one.
  platform::DoEvents();
  if (ListenSock.Listen(static_cast<uint16_t>(ListenPort), ListenAddress)) {
    ListenerState = 0;
    return;
  }
  ListenerState = 7;
  const platform::SocketError& error = ListenSock.LastError();
  m_process.WriteLog(10, "StartListenSock Error: " + std::to_string(error.number) + " - " + error.description);
  ListenSock.Close();
}

void ClientConnections::CloseListener() { ListenSock.Close(); }

void ClientConnections::CloseConnection(int32_t index) {
  // An index outside the socket array is ignored, so callers need not test it first.
  if (index < 0 || index >= static_cast<int32_t>(Winsock.size())) return;
  m_process.WriteLog(5, "CloseConnection(" + std::to_string(index) + ").");
  ClientConnection& c = m_table.at(static_cast<size_t>(index));
  c.SessionState = 0;
  c.ReceiveBuffer.clear();
  c.Deadline = 0;
  Winsock[static_cast<size_t>(index)]->Close();
  c.EngineIndex = 0;
  c.ConnectionType = 0;
  c.BufferedLength = 0;
}

void ClientConnections::CheckConnectionTimeouts() {}

}  // namespace varnel
