/*
 * Accepts client connections, gathers their bytes into messages and calls the handler registered
 * for each message code, within limits on time, connections and memory. Bytes go from
 * Winsock_DataArrival through takeArrived, runMessageLoop and ProcessMessage to the handler;
 * replies and frames leave through SendData and DeliverFrame. Sockets and records share one index,
 * and slots are reused. A record's Generation therefore changes when a connection is closed or a
 * new one takes the slot, and the message loop and eviction queues compare it to recognise their
 * own connection.
 */
#include "server/clients/ClientConnections.h"

#include <algorithm>
#include <cstring>

#include "platform/EventLoop.h"
#include "server/process/DescriptorLimit.h"
#include "server/process/ServerProcess.h"

namespace varnel {
namespace {

// A new connection has this long to get further before CheckConnectionTimeouts closes it.
constexpr int16_t kAcceptTimeoutSeconds = 10;
constexpr int64_t kLogIntervalMs = 60'000;

// The prefix brings its own opening bracket: "WinSock(" and 3 give "WinSock(3)".
std::string socketName(const char* prefix, int32_t index) { return prefix + std::to_string(index) + ")"; }

// The body length a message header announces; 0 until the header is whole,
// or when the bytes are no message header at all.
size_t announcedBody(std::string_view bytes) {
  if (bytes.size() < ParamMessage::kHeaderLength || !bytes.starts_with(ParamMessage::kMagic)) return 0;
  const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
  // The length is little-endian: the bytes 10 02 00 00 in hex give 0x210, or 528. Going through
  // unsigned char keeps a byte above 127 from spreading its sign into the higher bits.
  return b(4) | b(5) << 8 | b(6) << 16 | b(7) << 24;
}

}  // namespace

ClientConnections::ClientConnections(const ServerProcess& process, std::shared_ptr<const platform::SteadyClock> steady)
    : m_process(process), m_steady(std::move(steady)), m_table(1) {
  MaxConnections = connectionCapFor(descriptorLimit());
  m_budget->setShare(MaxConnections);
  // Both callbacks capture this, so they must be cleared before the table goes. The count is taken
  // afresh at each call, so it follows sockets opened or closed meanwhile.
  m_budget->othersHeld = [this] { return static_cast<int64_t>(openConnections()); };
  m_budget->onShort = [this] { return makeRoom(); };
  addSocket();
  ListenSock.SetClientWork(true);
  ListenSock.onConnectionRequest = [this](int32_t requestId) { ListenSock_ConnectionRequest(requestId); };
  ListenSock.onAcceptPaused = [this](int32_t number, const std::string& description) {
    ListenSock_AcceptPaused(number, description);
  };
  ListenSock.onClose = [this] { ListenSock_Close(); };
  ListenSock.onError = [this](int32_t number, const std::string& description) {
    ListenSock_Error(number, description);
  };
}

ClientConnections::~ClientConnections() {
  // Readers may outlive the table: the budget no longer asks it anything.
  m_budget->othersHeld = nullptr;
  m_budget->onShort = nullptr;
  // The listener goes first, so no newcomer is accepted while the client sockets close.
  ListenSock.Close();
  for (auto& s : Winsock) s->Close();
}

void ClientConnections::log(uint8_t level, const std::string& text) const { m_process.WriteLog(level, text); }

// Keeps a quarter of the descriptors back, or kMinDescriptorReserve if that is more. With a limit
// of 4096 and a smaller minimum, 1024 are reserved and 3072 remain, subject to kMaxConnections. A
// very small limit still gives 1.
int32_t ClientConnections::connectionCapFor(int64_t descriptorLimit) {
  const int64_t reserve = std::max(kMinDescriptorReserve, descriptorLimit / 4);
  return static_cast<int32_t>(std::clamp<int64_t>(descriptorLimit - reserve, 1, kMaxConnections));
}

std::string ClientConnections::clientText(std::string_view text) {
  return std::string(text.substr(0, kMaxLoggedClientText));
}

void ClientConnections::addSocket() {
  // The handlers below capture this index by value, so a socket must keep its position in Winsock
  // for as long as it exists.
  const auto index = static_cast<int16_t>(Winsock.size());
  auto s = std::make_unique<platform::TcpSocket>();
  s->SetKeepAlive(true);
  s->SetClientWork(true);
  s->onDataArrival = [this, index](int64_t) { Winsock_DataArrival(index); };
  s->onSendProgress = [this, index](int64_t sent, int64_t remaining) { Winsock_SendProgress(index, sent, remaining); };
  s->onClose = [this, index] { Winsock_Close(index); };
  s->onError = [this, index](int32_t number, const std::string& description) {
    Winsock_Error(index, number, description);
  };
  Winsock.push_back(std::move(s));
  // Growing the table may move its records. A ClientConnection reference taken before a call that
  // can lead here has to be fetched again.
  if (m_table.size() < Winsock.size()) m_table.resize(Winsock.size());
}

void ClientConnections::resetTable() {
  // Generations keep counting, so no handler mistakes a cleared record for its own.
  std::vector<uint32_t> generations;
  for (const auto& c : m_table) generations.push_back(c.Generation + 1);
  m_table.assign(Winsock.size(), ClientConnection{});
  // The fresh records hold no reservation, so the running total must start again at zero to match
  // them.
  m_largeReserved = 0;
  for (size_t i = 0; i < m_table.size() && i < generations.size(); ++i) m_table[i].Generation = generations[i];
}

platform::SocketState ClientConnections::socketState(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(Winsock.size())) return platform::SocketState::Closed;
  return Winsock[static_cast<size_t>(index)]->State();
}

std::string ClientConnections::remoteAddress(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(Winsock.size())) return {};
  return Winsock[static_cast<size_t>(index)]->RemoteHostIP();
}

int32_t ClientConnections::openConnections() const {
  int32_t n = 0;
  // A socket in any state but Closed counts, so one that is neither connected nor closed still
  // takes a place under the limit.
  for (const auto& s : Winsock) n += s->State() != platform::SocketState::Closed ? 1 : 0;
  return n;
}

void ClientConnections::setRequestHandler(const std::string& code, RequestHandler handler) {
  m_handlers[code] = std::move(handler);
}

// --- listener ---

void ClientConnections::RestartListening() {
  ListenSock.Close();
  platform::DoEvents();
  if (ListenSock.Listen(static_cast<uint16_t>(ListenPort), ListenAddress)) {
    ListenerState = 0;
    return;
  }
  // A failed attempt is not repeated here; ListenerState is how the rest of the server learns of
  // it.
  ListenerState = 7;
  const platform::SocketError& error = ListenSock.LastError();
  log(10, "StartListenSock Error: " + std::to_string(error.number) + " - " + error.description);
  ListenSock.Close();
}

void ClientConnections::CloseListener() { ListenSock.Close(); }

void ClientConnections::ListenSock_Close() {
  log(10, "ListenSock.Close.");
  // Closing is immediate here: nothing to wait for.
  ListenSock.Close();
  RestartListening();
}

void ClientConnections::ListenSock_Error(int32_t number, const std::string& description) {
  log(10, "ListenSock.Error: Number=" + std::to_string(number) + ", Description=" + description);
  ListenSock.Close();
  RestartListening();
}

int16_t ClientConnections::FindFreeWinsock() {
  for (size_t i = 0; i < Winsock.size(); ++i) {
    const platform::SocketState state = Winsock[i]->State();
    if (state == platform::SocketState::Closed) return static_cast<int16_t>(i);
    // Such a socket is closed but not taken in this call. If slot 0 is connected, slot 1 in
    // between and slot 2 closed, slot 1 is closed on the way and the answer is 2.
    if (state != platform::SocketState::Connected) Winsock[i]->Close();
  }
  addSocket();
  return static_cast<int16_t>(Winsock.size() - 1);
}

void ClientConnections::ListenSock_AcceptPaused(int32_t number, const std::string& description) {
  // Every pause is counted, but at most one line a minute is written. Pauses at 1, 10 and 65
  // seconds give a line for 1 at once, nothing at 10, and a line for 2 at 65.
  ++m_acceptPausesSinceLog;
  const int64_t now = m_steady->nowMilliseconds();
  if (m_lastAcceptPauseLog != 0 && now - m_lastAcceptPauseLog < kLogIntervalMs) return;
  log(10, "ListenSock: accepting paused " + std::to_string(m_acceptPausesSinceLog) +
              " times, no descriptor for a connection: Number=" + std::to_string(number) +
              ", Description=" + description);
  m_lastAcceptPauseLog = now;
  m_acceptPausesSinceLog = 0;
}

void ClientConnections::logRefusals(bool force) {
  if (m_refusedSinceLog == 0 && m_evictedSinceLog == 0) return;
  const int64_t now = m_steady->nowMilliseconds();
  // Refusals and evictions share one timer, so both totals go out together.
  // CheckConnectionTimeouts calls this as well, so the last batch is reported even when no further
  // newcomer arrives.
  if (!force && m_lastRefusalLog != 0 && now - m_lastRefusalLog < kLogIntervalMs) return;
  if (m_refusedSinceLog > 0) log(10, "Too many client connections: " + std::to_string(m_refusedSinceLog) + " refused.");
  if (m_evictedSinceLog > 0)
    log(10, "Too many client connections: " + std::to_string(m_evictedSinceLog) + " closed before login to make room.");
  m_lastRefusalLog = now;
  m_refusedSinceLog = 0;
  m_evictedSinceLog = 0;
}

// Closes the first connection in the queue that still qualifies. Entries are not removed at the
// moment a connection ends, so each is tested when popped: a different Generation means the slot
// was reused, a different state means the client moved on. Entries that fail are dropped for good.
bool ClientConnections::evictOldest(std::deque<std::pair<int16_t, uint32_t>>& queue, bool loggingIn) {
  while (!queue.empty()) {
    const auto [index, generation] = queue.front();
    queue.pop_front();
    if (!valid(index) || record(index).Generation != generation) continue;
    const int16_t state = record(index).SessionState;
    if (loggingIn ? state != SESSION_KEY_SENT && state != SESSION_LOGIN_WAITING : state != SESSION_CONNECTED) continue;
    if (socketState(index) == platform::SocketState::Closed) continue;
    log(1, socketName("Closing WinSock(", index) + " for a newcomer at State=" + std::to_string(state) + ".");
    ++m_evictedSinceLog;
    CloseConnection(index);
    logRefusals(m_lastRefusalLog == 0);
    return true;
  }
  return false;
}

// Connections that have not begun to log in are given up first, oldest first, and those in the
// middle of a login only when none of the former is left. A logged-in client passes neither state
// test, so it is never closed here.
bool ClientConnections::makeRoom() { return evictOldest(m_silent, false) || evictOldest(m_loggingIn, true); }

void ClientConnections::loginStarted(int16_t index) {
  if (!valid(index)) return;
  // Only the front of the queue is pruned with this test. A stale entry further back stays until
  // it gets there, which is harmless because evictOldest tests again.
  const auto stale = [this](const std::pair<int16_t, uint32_t>& e) {
    if (!valid(e.first) || record(e.first).Generation != e.second) return true;
    const int16_t state = record(e.first).SessionState;
    return state != SESSION_KEY_SENT && state != SESSION_LOGIN_WAITING;
  };
  while (!m_loggingIn.empty() && stale(m_loggingIn.front())) m_loggingIn.pop_front();
  m_loggingIn.emplace_back(index, record(index).Generation);
}

void ClientConnections::ListenSock_ConnectionRequest(int32_t requestId) {
  log(1, "ListenSock.ConnectionRequest.");
  // Passed on at each request, so a changed MaxConnections takes effect with the next newcomer.
  m_budget->setShare(MaxConnections);
  // The order matters: makeRoom runs only when the budget is full, and the budget closes something
  // of its own only when no connection short of login could be given up.
  if (m_budget->full() && !makeRoom() && !m_budget->closeLeastRecentlyUsed()) {
    // Left unaccepted, the request is refused when this handler returns.
    ++m_refusedSinceLog;
    logRefusals(m_lastRefusalLog == 0);
    return;
  }
  const int16_t index = FindFreeWinsock();
  if (index < 0 || index > upperBound() || socketState(index) != platform::SocketState::Closed) return;
  ClientConnection& c = record(index);
  // The record is filled before Accept, so anything the socket sets off finds the new connection's
  // state and a running deadline. A failed Accept clears both again.
  c.ConnectionType = MODE_NEW;
  c.EngineIndex = 0;
  c.PendingBytes = 0;
  c.BufferedLength = 0;
  c.SessionState = SESSION_CONNECTED;
  c.ReceiveBuffer.clear();
  c.ReceiveOffset = 0;
  c.Rights = 0;
  c.UserIndex = -1;
  c.UserName.clear();
  c.SessionKey.clear();
  c.BusyFlag = 0;
  c.ReceiveHeld = false;
  c.FramesHeld = false;
  c.InputHeld = false;
  releaseLargeMessage(c);
  ++c.Generation;
  SetConnectionTimeout(index, kAcceptTimeoutSeconds);
  if (!Winsock[static_cast<size_t>(index)]->Accept(requestId)) {
    c.SessionState = 0;
    c.Deadline = 0;
    return;
  }
  // Older entries whose connections moved on or ended leave the front.
  while (!m_silent.empty()) {
    const auto [oldIndex, oldGeneration] = m_silent.front();
    if (valid(oldIndex) && record(oldIndex).Generation == oldGeneration &&
        record(oldIndex).SessionState == SESSION_CONNECTED)
      break;
    m_silent.pop_front();
  }
  m_silent.emplace_back(index, c.Generation);
  log(1, socketName("Connected to Winsock(", index) + ",");
  // This comes last because the events may close this connection or grow the table; c must not be
  // used after it.
  platform::DoEvents();
}

// --- deadlines and closing ---

void ClientConnections::SetConnectionTimeout(int32_t index, int16_t seconds) {
  if (!valid(index)) return;
  // Zero seconds means no deadline. Otherwise the result is a clock reading: 10 seconds at 5000 ms
  // gives 15000.
  record(index).Deadline = seconds == 0 ? 0 : m_steady->nowMilliseconds() + int64_t{seconds} * 1000;
}

void ClientConnections::CloseConnection(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(Winsock.size())) return;
  log(5, "CloseConnection(" + std::to_string(index) + ").");
  ClientConnection& c = m_table.at(static_cast<size_t>(index));
  // A player's owner keeps the player's number in EngineIndex, so the callback has to get it
  // before the field is cleared below.
  if (c.ConnectionType == MODE_PLAYER_OWNER && onClosePlayer) {
    const int16_t player = c.EngineIndex;
    onClosePlayer(player);
  }
  ClientConnection& r = m_table.at(static_cast<size_t>(index));  // the table may have grown meanwhile
  r.SessionState = 0;
  std::string().swap(r.ReceiveBuffer);  // a large message's room goes back too
  r.ReceiveOffset = 0;
  r.Deadline = 0;
  r.ReceiveHeld = false;
  r.FramesHeld = false;
  r.InputHeld = false;
  // The buffer is already empty, so this just returns the reserved bytes to the shared total.
  releaseLargeMessage(r);
  // Tells a message loop still running for this index that its connection is gone. It precedes
  // Close, so whatever Close sets off already sees the new value.
  ++r.Generation;
  Winsock[static_cast<size_t>(index)]->Close();
  r.EngineIndex = 0;
  r.ConnectionType = 0;
  r.BufferedLength = 0;
}

void ClientConnections::setConnectionType(int32_t index, uint8_t type) {
  if (!valid(index)) return;
  ClientConnection& c = record(index);
  if (c.ConnectionType == MODE_PLAYER_OWNER && type != MODE_PLAYER_OWNER) {
    const int16_t player = c.EngineIndex;
    // Cleared before the callback, so that a callback which closes this connection does not hand
    // over the same player number a second time.
    c.EngineIndex = 0;
    if (onClosePlayer) onClosePlayer(player);
  }
  // Fetched again, since the callback may have grown the table.
  record(index).ConnectionType = type;
}

void ClientConnections::CheckConnectionTimeouts() {
  logRefusals(false);
  const int64_t now = m_steady->nowMilliseconds();
  for (int32_t i = 0; i <= upperBound(); ++i) {
    const platform::SocketState state = socketState(i);
    if (state == platform::SocketState::Closed) continue;
    const ClientConnection& c = record(i);
    // A connected socket is closed only when its deadline has come, and a deadline of 0 never
    // does. One that is neither connected nor closed is closed whatever its deadline.
    if (state == platform::SocketState::Connected) {
      if (c.Deadline > 0 && now >= c.Deadline) {
        log(8, socketName("Closing WinSock(", i) + " by timeout at State=" + std::to_string(c.SessionState) + ".");
        CloseConnection(i);
      }
    } else {
      log(8, socketName("Closing WinSock(", i) + " by SockState=" + std::to_string(static_cast<int>(state)) +
                 "  at State=" + std::to_string(c.SessionState) + ".");
      CloseConnection(i);
    }
  }
}

// --- sending ---

void ClientConnections::SendData(int32_t index, std::string_view text, int16_t timeoutSeconds) {
  if (text.empty() || !valid(index)) return;
  const platform::SocketState state = socketState(index);
  if (state != platform::SocketState::Connected) {
    log(10, socketName("WinSock(", index) + ".State=" + std::to_string(static_cast<int>(state)) + " at SendData");
    // A socket between states is given up; for one already closed the log line is enough.
    if (state != platform::SocketState::Closed) CloseConnection(index);
    return;
  }
  // Each send sets the deadline anew, so the 0 that DeliverFrame passes removes an earlier one.
  SetConnectionTimeout(index, timeoutSeconds);
  Winsock[static_cast<size_t>(index)]->SendData(text);
}

void ClientConnections::DeliverFrame(int32_t index, std::string_view message, bool atOnce) {
  ClientConnection& c = record(index);
  if (atOnce && c.PendingBytes > kBackPressureBytes) {
    // Only text goes at once to a connection this far behind: it too waits
    // now, as the one buffered frame, so the queue stays bounded.
    if (!c.FramesHeld) {
      log(8, socketName("WinSock(", index) + " - " + std::to_string(c.PendingBytes) +
                 " bytes unsent: text frames wait as the buffered frame.");
      c.FramesHeld = true;
    }
    atOnce = false;
  }
  if (atOnce) {
    // An estimate until Winsock_SendProgress replaces it with the socket's own figure. A frame
    // still waiting is dropped in the next line, because this message supersedes it.
    c.PendingBytes += static_cast<int32_t>(message.size());
    c.BufferedLength = 0;
    SendData(index, message, 0);
    return;
  }
  // One frame waits at most; its storage is reused and never shrinks.
  c.BufferedLength = static_cast<int32_t>(message.size());
  // The length is kept apart because the storage can be longer than the frame: after 5000 bytes, a
  // frame of 2000 leaves the size at 5000 and BufferedLength at 2000. A newer frame overwrites one
  // still waiting.
  if (c.BufferedFrame.size() < message.size()) c.BufferedFrame.resize(message.size());
  std::memcpy(c.BufferedFrame.data(), message.data(), message.size());
}

void ClientConnections::Winsock_SendProgress(int16_t index, int64_t bytesSent, int64_t bytesRemaining) {
  if (!valid(index)) return;
  // Once per frame and subscriber: the line is only made when it is written.
  if (m_process.Logs(1))
    log(1, socketName("Winsock(", index) + ".SendProgress(" + std::to_string(bytesRemaining) + ")");
  ClientConnection& c = record(index);
  c.PendingBytes = static_cast<int32_t>(std::min<int64_t>(bytesRemaining, INT32_MAX));
  if (bytesRemaining <= kBackPressureBytes) c.FramesHeld = false;
  if (bytesRemaining <= MaxOutBuffer && c.BufferedLength != 0) {
    if (m_process.Logs(2)) log(2, socketName("Winsock(", index) + " - sending buffered frame.");
    const auto length = static_cast<size_t>(c.BufferedLength);
    // Cleared before the send, so that progress reported during SendData does not send the same
    // frame again.
    c.BufferedLength = 0;
    c.PendingBytes += static_cast<int32_t>(length);
    SendData(index, std::string_view(c.BufferedFrame).substr(0, length), 0);
  }
  ClientConnection& r = record(index);
  // Messages left unread for want of room for their replies are taken up again here. SendData
  // above may have closed the connection, hence the test for connected.
  if (r.ReceiveHeld && bytesRemaining < kBackPressureBytes && connected(index)) {
    r.ReceiveHeld = false;
    if (!r.InputHeld) Winsock[static_cast<size_t>(index)]->SetReceivePaused(false);
    if (r.BusyFlag != 0) {
      r.BusyFlag = 3;  // the running loop goes on with them
    } else {
      runMessageLoop(index);
    }
  }
}

// --- receiving ---

void ClientConnections::Winsock_DataArrival(int16_t index) {
  if (!valid(index)) return;
  platform::TcpSocket& s = *Winsock[static_cast<size_t>(index)];
  ClientConnection& c = record(index);
  if (c.ReceiveHeld || c.InputHeld) return;  // the bytes wait in the socket
  const int64_t available = s.BytesReceived();
  if (available <= 0) return;
  // Done before the offsets below are worked out, since it can move the unread bytes to the front.
  compactReceiveBuffer(c);
  const size_t held = c.ReceiveBuffer.size() - c.ReceiveOffset;
  // Before login one byte past what may wait shows the excess, which closes
  // the connection (takeArrived).
  size_t limit = c.SessionState == SESSION_LOGGED_IN ? kMaxQueuedInput : kMaxQueuedInput + 1;
  const size_t announced = announcedBody(std::string_view(c.ReceiveBuffer).substr(c.ReceiveOffset));
  // A body larger than the session may send gets no room here; before login, ProcessMessage then
  // closes the connection.
  if (announced > 0 && announced <= ParamMessage::kMaxBodyLength &&
      (c.SessionState == SESSION_LOGGED_IN || announced <= kMaxBodyBeforeLogin)) {
    const size_t message = ParamMessage::kHeaderLength + announced;
    if (message > kMaxQueuedInput) {
      // Making room can close connections, this one included. False means it is gone, so nothing
      // more is read for it.
      if (!reserveLargeMessage(index, message)) return;
      limit = message;
    }
    // A large message gets room for exactly itself, not a doubled buffer.
    const size_t whole = c.ReceiveOffset + message;
    if (whole > c.ReceiveBuffer.capacity()) c.ReceiveBuffer.reserve(whole);
  }
  if (held >= limit) {
    // Handlers that let events run are still at the earlier messages.
    c.InputHeld = true;
    // The pause is lifted by resumeInput once the running message loop has finished.
    s.SetReceivePaused(true);
    return;
  }
  // Takes no more than the limit leaves. With a limit of 1000 and 600 held, 400 of 900 available
  // bytes are read and the other 500 stay in the socket.
  const auto want = static_cast<size_t>(std::min<int64_t>(available, static_cast<int64_t>(limit - held)));
  // Read straight into the buffer's tail: no copy of the bytes on the way.
  const size_t old = c.ReceiveBuffer.size();
  c.ReceiveBuffer.resize(old + want);
  const int64_t got = s.GetData(c.ReceiveBuffer.data() + old, static_cast<int64_t>(want));
  // Cuts the tail back to what really came, so unfilled bytes are never parsed; a negative result
  // counts as none.
  c.ReceiveBuffer.resize(old + static_cast<size_t>(std::max<int64_t>(got, 0)));
  if (got > 0) takeArrived(index, got);
}

// Keeps the sum of all reservations within kLargeMessageBudget by closing the connection with the
// largest one, the older on a tie, until the new message fits. A message larger than every other
// gives way itself. With a budget of 100 and holders of 40 and 50, a request for 30 closes the 50,
// while a request for 60 closes its own connection.
bool ClientConnections::reserveLargeMessage(int16_t index, size_t bytes) {
  ClientConnection& c = record(index);
  if (c.LargeReserved == bytes) return true;  // the same message, seen again
  releaseLargeMessage(c);
  while (m_largeReserved + bytes > kLargeMessageBudget) {
    int32_t victim = -1;
    for (int32_t i = 0; i <= upperBound(); ++i) {
      const ClientConnection& r = record(i);
      if (r.LargeReserved == 0) continue;
      if (victim < 0 || r.LargeReserved > record(victim).LargeReserved ||
          (r.LargeReserved == record(victim).LargeReserved && r.LargeSince < record(victim).LargeSince))
        victim = i;
    }
    // No victim means nobody holds a reservation, so this message alone exceeds the budget.
    const bool self = victim < 0 || bytes > record(victim).LargeReserved;
    const int32_t closing = self ? index : victim;
    log(10, socketName("Closing WinSock(", closing) + " - unfinished messages exceed " +
                std::to_string(kLargeMessageBudget >> 20) + " MiB: its " +
                std::to_string(self ? bytes : record(victim).LargeReserved) + " bytes give way.");
    // Closing releases the victim's reservation, which is what brings the loop nearer its end.
    CloseConnection(closing);
    if (self) return false;
  }
  ClientConnection& r = record(index);
  r.LargeReserved = bytes;
  // A running number instead of a time, so no two reservations are equally old.
  r.LargeSince = ++m_largeSequence;
  m_largeReserved += bytes;
  return true;
}

void ClientConnections::releaseLargeMessage(ClientConnection& c) {
  if (c.LargeReserved == 0) return;
  m_largeReserved -= c.LargeReserved;
  c.LargeReserved = 0;
  // Its room goes back with it.
  if (c.ReceiveBuffer.capacity() > 2 * kMaxQueuedInput) {
    // Swapping in a copy is what frees the memory, as erasing would keep the capacity. The unread
    // bytes are carried over because they belong to the messages that follow.
    std::string rest(std::string_view(c.ReceiveBuffer).substr(std::min(c.ReceiveOffset, c.ReceiveBuffer.size())));
    c.ReceiveBuffer.swap(rest);
    c.ReceiveOffset = 0;
  }
}

void ClientConnections::resumeInput(int16_t index) {
  if (!valid(index)) return;
  ClientConnection& c = record(index);
  if (!c.InputHeld || !connected(index)) return;
  c.InputHeld = false;
  // Reading can be paused for two reasons, full input (InputHeld) and unsent replies
  // (ReceiveHeld), and starts again only when neither holds.
  if (!c.ReceiveHeld) Winsock[static_cast<size_t>(index)]->SetReceivePaused(false);
}

// Feeds bytes into the same path as socket data but without the queue limits and pauses of
// Winsock_DataArrival. The size test before login in takeArrived still applies.
void ClientConnections::InjectBytes(int16_t index, std::string_view bytes) {
  if (!valid(index) || bytes.empty()) return;
  ClientConnection& c = record(index);
  compactReceiveBuffer(c);
  c.ReceiveBuffer.append(bytes);
  takeArrived(index, static_cast<int64_t>(bytes.size()));
}

void ClientConnections::compactReceiveBuffer(ClientConnection& c) {
  // Taken messages leave the front in bulk, once they are half the buffer.
  if (c.ReceiveOffset > 0 && c.ReceiveOffset * 2 >= c.ReceiveBuffer.size()) {
    // In a buffer of 1000 bytes an offset of 400 changes nothing, while at 500 the remaining 500
    // bytes move to the front.
    c.ReceiveBuffer.erase(0, c.ReceiveOffset);
    c.ReceiveOffset = 0;
  }
}

void ClientConnections::takeArrived(int16_t index, int64_t count) {
  ClientConnection& c = record(index);
  if (m_process.Logs(1))
    log(1, socketName("Winsock(", index) + " - Arrived " + std::to_string(count) + " bytes of data.");
  // Counts all unread bytes and not just one message, so many small messages sent before login can
  // reach the limit too.
  if (c.SessionState != SESSION_LOGGED_IN &&
      c.ReceiveBuffer.size() - c.ReceiveOffset > kMaxBodyBeforeLogin + ParamMessage::kHeaderLength) {
    log(10, socketName("WinSock(", index) + " - too much data before login.");
    CloseConnection(index);
    return;
  }
  // A handler that lets events run can lead back here while this connection's loop is still on the
  // stack. The flag asks that loop for another round instead of starting one inside it.
  if (c.BusyFlag != 0) {
    c.BusyFlag = 3;
    return;
  }
  runMessageLoop(index);
}

void ClientConnections::runMessageLoop(int16_t index) {
  const uint32_t generation = record(index).Generation;
  // The replies to a burst of requests leave together, in one write (and
  // one wake-up of the client), not one each.
  platform::TcpSocket& s = *Winsock[static_cast<size_t>(index)];
  // The reference to the socket outlasts a growing Winsock, because the vector holds pointers.
  s.SetSendHeld(true);
  // BusyFlag 1 means running, and the bit of value 2 means more work came meanwhile. If bytes
  // arrive during a handler the flag becomes 3, so the loop sets it back to 1 and processes again;
  // if it is still 1 afterwards, the loop ends.
  do {
    record(index).BusyFlag = 1;
    ProcessMessage(index);
    // The connection was closed on the way and the slot may already serve another, so its flags
    // are left alone.
    if (record(index).Generation != generation) return;
  } while ((record(index).BusyFlag & 2) != 0);
  record(index).BusyFlag = 0;
  s.SetSendHeld(false);
  // Input resumes last, when BusyFlag is 0 again and newly arrived data can start a loop of its
  // own.
  resumeInput(index);
}

// Takes whole messages off the front of the buffer until it is empty, the next one is incomplete,
// replies pile up or the connection ends. The record is fetched anew for each message, since the
// handler before may have grown the table.
void ClientConnections::ProcessMessage(int16_t index) {
  const uint32_t generation = record(index).Generation;
  ParamMessage message;
  for (;;) {
    ClientConnection& c = record(index);
    if (c.ReceiveOffset >= c.ReceiveBuffer.size()) {
      c.ReceiveBuffer.clear();
      c.ReceiveOffset = 0;
      // The room a large message took is given back once it is handled.
      if (c.ReceiveBuffer.capacity() > kMaxBodyBeforeLogin * 16) std::string().swap(c.ReceiveBuffer);
      return;
    }
    platform::TcpSocket& s = *Winsock[static_cast<size_t>(index)];
    // Tested before each message, so a burst of requests stops as soon as too many reply bytes are
    // unsent. Winsock_SendProgress lifts the hold and goes on from here.
    if (s.BytesPending() > kBackPressureBytes) {
      // Further messages wait, unread, until the client takes its replies.
      c.ReceiveHeld = true;
      s.SetReceivePaused(true);
      return;
    }
    const std::string_view rest = std::string_view(c.ReceiveBuffer).substr(c.ReceiveOffset);
    const bool bounded = c.SessionState != SESSION_LOGGED_IN;
    // The header is enough to decide, so a client that is not logged in is refused before its body
    // has arrived.
    if (bounded && announcedBody(rest) > kMaxBodyBeforeLogin) {
      log(10, socketName("WinSock(", index) + " - message too large before login.");
      CloseConnection(index);
      return;
    }
    message.Clear();
    size_t used = 0;
    const int16_t result = message.ParseFront(rest, used);
    if (result != ParamMessage::kParsed) {
      log(5, socketName("WinSock(", index) + ".ProcessMessage=" + std::to_string(result));
      // Incomplete bytes wait for the rest; bytes that can never become a
      // message end the connection.
      if (result != ParamMessage::kIncomplete) CloseConnection(index);
      return;
    }
    // Moved on before the handler runs, so a later round starts at the next message and not at
    // this one again.
    c.ReceiveOffset += used;
    // The message holds its own copy now: a large one is finished.
    releaseLargeMessage(c);
    // A message without the code field is looked up as "-", and ends the connection unless a
    // handler is registered under that name.
    const std::string_view code = message.HasField(FIELD_MESSAGE) ? message.FieldView(FIELD_MESSAGE) : "-";
    const auto handler = m_handlers.find(code);
    if (handler == m_handlers.end() || !handler->second) {
      log(10, socketName("WinSock(", index) + ".FIELD_MESSAGE=" + clientText(code));
      CloseConnection(index);
      return;
    }
    const RequestHandler call = handler->second;  // a handler may replace the table entry
    call(index, message);
    // The handler may have closed this connection, and a new one in the same slot would have
    // another generation.
    if (!valid(index) || record(index).Generation != generation) return;
  }
}

void ClientConnections::Winsock_Close(int16_t index) {
  log(1, socketName("WinSock(", index) + ".Close.");
  CloseConnection(index);
}

void ClientConnections::Winsock_Error(int16_t index, int32_t number, const std::string& description) {
  log(10, socketName("WinSock(", index) + ".Error: Number=" + std::to_string(number) + ", Description=" + description);
  // An error ends the connection the same way as a close, so player, reservation and buffer are
  // released together.
  CloseConnection(index);
}

}  // namespace varnel
