#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/TcpSocket.h"

namespace varnel {

struct ServerProcess;

// One client connection's record, indexed like its socket.
// Placeholder: the client protocol fills the fields and handlers in.
struct ClientConnection {
  uint8_t ConnectionType = 0;
  int16_t EngineIndex = 0;
  int32_t PendingBytes = 0;
  double Deadline = 0;
  int16_t SessionState = 0;
  std::string SessionKey;
  std::string ReceiveBuffer;
  int32_t Rights = 0;
  int16_t UserIndex = -1;
  uint8_t BusyFlag = 0;
  int32_t BufferedLength = 0;
  std::string BufferedFrame;
};

// The listening socket, the client sockets and the connection table.
// Placeholder for the client protocol: it listens and closes; accepting and
// serving clients come with the protocol.
class ClientConnections {
 public:
  explicit ClientConnections(const ServerProcess& process);
  ~ClientConnections();
  ClientConnections(const ClientConnections&) = delete;
  ClientConnections& operator=(const ClientConnections&) = delete;

  // 5 start-up pending, 0 listening, 7 opening the listener failed.
  int16_t ListenerState = 5;
  int32_t ListenPort = 8765;
  // Empty: every interface.
  std::string ListenAddress;

  // The connection table holds record 0 only.
  void resetTable();
  int32_t upperBound() const { return static_cast<int32_t>(m_table.size()) - 1; }
  ClientConnection& record(int32_t index) { return m_table.at(static_cast<size_t>(index)); }

  void RestartListening();
  void CloseListener();
  void CloseConnection(int32_t index);
  void CheckConnectionTimeouts();
  uint16_t listeningPort() const { return ListenSock.LocalPort(); }

 private:
  const ServerProcess& m_process;
  platform::TcpSocket ListenSock;
  std::vector<std::unique_ptr<platform::TcpSocket>> Winsock;
  std::vector<ClientConnection> m_table;
};

}  // namespace varnel
