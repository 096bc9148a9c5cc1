#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/parammessage/ParamMessage.h"
#include "components/varneldb/DescriptorBudget.h"
#include "platform/SteadyClock.h"
#include "platform/TcpSocket.h"

namespace varnel {

struct ServerProcess;

// Connection types.
inline constexpr uint8_t MODE_NEW = 0;
inline constexpr uint8_t MODE_INFO = 1;
inline constexpr uint8_t MODE_LIVE = 2;
inline constexpr uint8_t MODE_PLAYBACK_TRACK = 3;
inline constexpr uint8_t MODE_PLAYER_OWNER = 4;

// Session states.
inline constexpr int16_t SESSION_CONNECTED = 10;
inline constexpr int16_t SESSION_KEY_SENT = 11;
// Its login waits for its turn (repeated failures from its address).
inline constexpr int16_t SESSION_LOGIN_WAITING = 12;
inline constexpr int16_t SESSION_LOGGED_IN = 100;

// Message fields every handler uses.
inline constexpr int32_t FIELD_MESSAGE = 1;
inline constexpr int32_t FIELD_NGN_ID = 5;

// One client connection's record, indexed like its socket.
struct ClientConnection {
  uint8_t ConnectionType = 0;
  int16_t EngineIndex = 0;
  int32_t PendingBytes = 0;
  // Steady-clock milliseconds after which the service tick closes the
  // connection; 0 = none. Monotonic, so a clock change never fires it.
  int64_t Deadline = 0;
  int16_t SessionState = 0;
  std::string SessionKey;
  // Received bytes; the first ReceiveOffset of them are taken as messages
  // already (dropped in bulk, so a burst of messages is never re-copied
  // once per message).
  std::string ReceiveBuffer;
  size_t ReceiveOffset = 0;
  int32_t Rights = 0;
  int16_t UserIndex = -1;
  // The logged-in user's name: the user is found again by it when the
  // corporate configuration is replaced.
  std::string UserName;
  uint8_t BusyFlag = 0;
  int32_t BufferedLength = 0;
  std::string BufferedFrame;
  // Moves at every accept and close, so a handler that let events run can
  // tell that its connection ended or was reused meanwhile.
  uint32_t Generation = 0;
  // Its messages wait until the socket's unsent bytes drain (back-pressure).
  bool ReceiveHeld = false;
  // Past the back-pressure mark its text frames wait like images (logged
  // once until it drains).
  bool FramesHeld = false;
  // Its unprocessed input reached the bound: not read until processed.
  bool InputHeld = false;
  // Bytes of the shared budget its unfinished large message takes (0:
  // none), and when it took them (a sequence number: the oldest gives way
  // first among equals).
  size_t LargeReserved = 0;
  uint64_t LargeSince = 0;
};

// A request handler: (socket index, parsed message).
using RequestHandler = std::function<void(int16_t index, ParamMessage& message)>;

// The listening socket, the client sockets and the connection table: accepts
// connections, cuts the byte stream into messages, dispatches each by its
// code to the handler registered for it, sends replies and frames (at most
// one buffered frame per connection) and closes connections on deadlines,
// faults and request.
//
// Outside input is bounded: before login a message body above 64 KiB closes
// the connection; malformed or oversized messages (ParamMessage results 2
// and 3) close it; at most MaxConnections are open (fewer than the
// descriptor limit allows, see connectionCapFor); at the cap the oldest
// connection that has sent nothing gives way to a newcomer, then the oldest
// one that asked for a session and has not logged in yet, and only when
// every connection is logged in is the newcomer closed at once; a
// connection with more than kBackPressureBytes unsent gets its further
// messages held (not read) until it drains, and no frame queued beyond it.
//
// Input memory is bounded: a connection is not read while its unprocessed
// bytes reach kMaxQueuedInput, or the whole of the message at their front
// when that is larger; such large messages of all connections share
// kLargeMessageBudget, beyond which the connection with the largest (the
// oldest among equals) is closed. So input takes at most about
// MaxConnections x 4 x kMaxQueuedInput (the buffer's room, with its front
// not yet dropped and its doubling growth) plus the budget.
class ClientConnections {
 public:
  static constexpr size_t kMaxBodyBeforeLogin = 64 * 1024;
  static constexpr int32_t kMaxConnections = 4096;
  static constexpr int64_t kBackPressureBytes = 16 * 1024 * 1024;
  static constexpr size_t kMaxQueuedInput = kMaxBodyBeforeLogin + ParamMessage::kHeaderLength;
  static constexpr size_t kLargeMessageBudget = size_t{256} << 20;
  static constexpr size_t kMaxLoggedClientText = 256;
  // Descriptors kept for recording (files, cameras, scripts, logs) that
  // client connections never take: a quarter of the limit, at least this.
  static constexpr int64_t kMinDescriptorReserve = 128;

  // The connection cap a descriptor limit allows: kMaxConnections at most,
  // leaving the reserve free.
  static int32_t connectionCapFor(int64_t descriptorLimit);

  explicit ClientConnections(const ServerProcess& process,
                             std::shared_ptr<const platform::SteadyClock> steady = platform::SteadyClock::system());
  ~ClientConnections();
  ClientConnections(const ClientConnections&) = delete;
  ClientConnections& operator=(const ClientConnections&) = delete;

  // 5 start-up pending, 0 listening, 7 opening the listener failed.
  int16_t ListenerState = 5;
  int32_t ListenPort = 8765;
  // Empty: every interface.
  std::string ListenAddress;
  // Unsent bytes below which a buffered frame goes out (0..1000000).
  int32_t MaxOutBuffer = 0;
  // Open client connections at most (set from the process's descriptor
  // limit when made).
  int32_t MaxConnections = kMaxConnections;
  // The clients' share of descriptors (MaxConnections of them): connections
  // and playback's open files together. When it is full, a newcomer makes
  // room by the eviction order above and then by closing playback's least
  // recently used file; playback makes room by closing its own least
  // recently used file and then by the eviction order.
  const std::shared_ptr<DescriptorBudget>& descriptorBudget() const { return m_budget; }

  // The connection table holds one record per socket element, all cleared.
  void resetTable();
  int32_t upperBound() const { return static_cast<int32_t>(m_table.size()) - 1; }
  ClientConnection& record(int32_t index) { return m_table.at(static_cast<size_t>(index)); }
  bool valid(int32_t index) const { return index >= 0 && index < static_cast<int32_t>(m_table.size()); }
  platform::SocketState socketState(int32_t index) const;
  // The peer's address ("" when unknown).
  std::string remoteAddress(int32_t index) const;
  bool connected(int32_t index) const { return socketState(index) == platform::SocketState::Connected; }
  // Client sockets that are not closed.
  int32_t openConnections() const;

  // The handler of one request code; codes without one close the connection.
  void setRequestHandler(const std::string& code, RequestHandler handler);
  // Closes the player a closing connection owns (its EngineIndex).
  std::function<void(int16_t player)> onClosePlayer;
  // Gives the connection a new type; a player owner that becomes anything
  // else closes its player first, so no player outlives its owning.
  void setConnectionType(int32_t index, uint8_t type);

  // The connection asked for a session: from now on it gives way to a
  // newcomer only after every connection that has sent nothing.
  void loginStarted(int16_t index);

  void RestartListening();
  void CloseListener();
  void CloseConnection(int32_t index);
  void CheckConnectionTimeouts();
  uint16_t listeningPort() const { return ListenSock.LocalPort(); }

  // Sends one serialized message; an empty text sends nothing. timeoutSeconds
  // 0 clears the deadline, else sets it that far ahead.
  void SendData(int32_t index, std::string_view text, int16_t timeoutSeconds);
  void SetConnectionTimeout(int32_t index, int16_t seconds);
  // The frame delivery rule: sends at once (dropping a buffered frame) or
  // keeps the message as the connection's one buffered frame.
  void DeliverFrame(int32_t index, std::string_view message, bool atOnce);

  // Takes bytes as if they had arrived on connection index: the way in for
  // the message handling's fuzz target.
  void InjectBytes(int16_t index, std::string_view bytes);

  // Client text as a log line may show it: cut to kMaxLoggedClientText bytes
  // (the logger escapes control characters).
  static std::string clientText(std::string_view text);

  const std::shared_ptr<const platform::SteadyClock>& steadyClock() const { return m_steady; }

 private:
  void ListenSock_ConnectionRequest(int32_t requestId);
  void ListenSock_AcceptPaused(int32_t number, const std::string& description);
  // At the cap: closes the oldest connection that has sent nothing, else
  // the oldest one still logging in; false when every connection is logged in.
  bool makeRoom();
  bool evictOldest(std::deque<std::pair<int16_t, uint32_t>>& queue, bool loggingIn);
  void logRefusals(bool force);
  void ListenSock_Close();
  void ListenSock_Error(int32_t number, const std::string& description);
  void Winsock_DataArrival(int16_t index);
  void Winsock_SendProgress(int16_t index, int64_t bytesSent, int64_t bytesRemaining);
  void Winsock_Close(int16_t index);
  void Winsock_Error(int16_t index, int32_t number, const std::string& description);
  void compactReceiveBuffer(ClientConnection& c);
  // Takes the budget for a large message at the front of index's input,
  // closing the largest such message beyond it; false when that was index's.
  bool reserveLargeMessage(int16_t index, size_t bytes);
  void releaseLargeMessage(ClientConnection& c);
  // Reads index again once its held input was processed.
  void resumeInput(int16_t index);
  void takeArrived(int16_t index, int64_t count);
  void runMessageLoop(int16_t index);
  void ProcessMessage(int16_t index);
  int16_t FindFreeWinsock();
  void addSocket();
  void log(uint8_t level, const std::string& text) const;

  const ServerProcess& m_process;
  std::shared_ptr<const platform::SteadyClock> m_steady;
  std::shared_ptr<DescriptorBudget> m_budget = std::make_shared<DescriptorBudget>();
  platform::TcpSocket ListenSock;
  std::vector<std::unique_ptr<platform::TcpSocket>> Winsock;
  std::vector<ClientConnection> m_table;
  std::map<std::string, RequestHandler, std::less<>> m_handlers;
  int64_t m_lastRefusalLog = 0;
  int64_t m_refusedSinceLog = 0;
  int64_t m_evictedSinceLog = 0;
  int64_t m_lastAcceptPauseLog = 0;
  int64_t m_acceptPausesSinceLog = 0;
  // Connections in accept order (index, generation) that have sent
  // nothing, and in the order they asked for a session those logging in;
  // an entry whose connection moved on or ended is stale and skipped.
  std::deque<std::pair<int16_t, uint32_t>> m_silent;
  std::deque<std::pair<int16_t, uint32_t>> m_loggingIn;
  size_t m_largeReserved = 0;  // the budget's bytes taken
  uint64_t m_largeSequence = 0;
};

}  // namespace varnel
