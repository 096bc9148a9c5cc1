#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace varnel::platform {

// The numbered states hosts compare and log.
enum class SocketState : int16_t {
  Closed = 0,
  Open = 1,
  Listening = 2,
  ConnectionPending = 3,
  ResolvingHost = 4,
  HostResolved = 5,
  Connecting = 6,
  Connected = 7,
  PeerClosing = 8,
  Error = 9,
};

// Error numbers follow the classic socket error codes, so log lines read the
// same whatever the cause.
struct SocketError {
  int32_t number = 0;
  std::string description;
};

namespace socket_errors {
inline constexpr int32_t kInvalidState = 40006;     // operation not allowed in this state
inline constexpr int32_t kInvalidArgument = 10022;  // unknown request id, bad address
inline constexpr int32_t kAddressInUse = 10048;
inline constexpr int32_t kAddressNotAvailable = 10049;
inline constexpr int32_t kNetworkUnreachable = 10051;
inline constexpr int32_t kConnectionAborted = 10053;
inline constexpr int32_t kConnectionReset = 10054;
inline constexpr int32_t kTimedOut = 10060;
inline constexpr int32_t kConnectionRefused = 10061;
inline constexpr int32_t kHostNotFound = 11001;
inline constexpr int32_t kAccessDenied = 10013;
inline constexpr int32_t kNoResources = 10055;
inline constexpr int32_t kTooManyOpenFiles = 10024;
}  // namespace socket_errors

// An event-driven TCP socket: one object is either a listener or one
// connection, and can be used again after Close. Outgoing and accepted
// connections share one read path: the system's bytes go straight into the
// taker's memory (GetData), and the event loop only signals readiness.
//
// Events run only from the event loop, never inside the call that caused
// them, and in the order things happened on the wire: every DataArrival of a
// connection comes before its Close, and the state that State() reports moves
// with the events (it reads Connected during the last DataArrival and
// PeerClosing from the Close event on). A handler may call any member,
// including Close, and may destroy the object. After Close no event of the
// closed connection is delivered.
class TcpSocket {
 public:
  TcpSocket();
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  SocketState State() const;

  // Listens on the port (0 picks a free one, see LocalPort) on every
  // interface, or only on bindAddress when given. Only from Closed. On
  // failure answers false, LastError() says why, and the state stays Closed.
  bool Listen(uint16_t port, const std::string& bindAddress = {});

  // Takes over the connection that a listener announced with
  // ConnectionRequest(requestId); this object must be Closed and becomes
  // Connected at once (no Connect event). A request that no socket accepts
  // before its handler returns is refused.
  bool Accept(int32_t requestId);

  // Starts connecting; Connect or Error follows. Only from Closed.
  bool Connect(const std::string& host, uint16_t port);

  // Queues bytes for sending; only while Connected. SendProgress reports
  // each step, with a final one reporting 0 remaining, then SendComplete.
  bool SendData(std::string_view bytes);

  // Takes every received byte not taken yet.
  std::string GetData();
  // Takes up to maxBytes of the received bytes not taken yet into buffer, in
  // order; answers how many. Lets a reader keep the bytes in its own memory
  // without an intermediate string.
  int64_t GetData(char* buffer, int64_t maxBytes);
  // Received bytes not taken yet.
  int64_t BytesReceived() const;

  // Ends the connection or stops listening; unsent bytes that the system has
  // not taken are dropped. Allowed in every state.
  void Close();

  // TCP keepalive for this connection and the ones it makes or accepts
  // later; kept across Close.
  void SetKeepAlive(bool on);

  // Marks this socket's events as client work: their handlers obey the
  // re-entry rule's client bound (Reentry.h), waiting queued while it holds
  // them back. Kept across Close.
  void SetClientWork(bool on);

  // While paused, no byte is read from the system and no DataArrival comes
  // for new bytes, so a sending peer is held back by the system's flow
  // control; bytes already taken in are still announced. Resuming announces
  // whatever came meanwhile, the peer's end included. Close resets it.
  void SetReceivePaused(bool paused);
  bool ReceivePaused() const;
  // While held, what is sent gathers in this object (counted as pending)
  // and is handed to the system in one write when the hold ends, once 64 KiB
  // have gathered, or when the loop runs meanwhile (accepted connections
  // only). Order and the SendProgress reports stay as without the hold.
  void SetSendHeld(bool held);

  uint16_t LocalPort() const;
  std::string RemoteHostIP() const;
  uint16_t RemotePort() const;
  // Bytes handed to SendData that are not sent yet. For an accepted
  // connection this includes what the system holds unsent beyond 16 KiB
  // (it takes more only while it holds less), so a host that waits for 0
  // before sending a frame sends the newest one, not one behind a queue; a
  // SendProgress with 0 remaining follows every drain.
  int64_t BytesPending() const;
  // The failure of the last refused call, or of the last Error event.
  const SocketError& LastError() const;

  std::function<void(int32_t requestId)> onConnectionRequest;
  // A listener could not accept for lack of descriptors (or memory): it
  // stops watching for a second, or until a connection of this thread
  // closes, instead of failing the same accept over and over.
  std::function<void(int32_t number, const std::string& description)> onAcceptPaused;
  std::function<void()> onConnect;
  std::function<void(int64_t bytesTotal)> onDataArrival;
  std::function<void(int64_t bytesSent, int64_t bytesRemaining)> onSendProgress;
  std::function<void()> onSendComplete;
  // The peer closed the connection (state PeerClosing); Close() frees it.
  std::function<void()> onClose;
  std::function<void(int32_t number, const std::string& description)> onError;

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace varnel::platform
