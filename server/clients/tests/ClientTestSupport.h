#pragma once

// Pieces of the client protocol tests: a raw client on loopback (plain
// sockets, so nothing of the server's own socket code is trusted), and the
// connection layer with sessions, live frames and corporate data wired as
// the main window wires them, on injected clocks.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/ByteStrings.h"
#include "common/RegUtils.h"
#include "common/SecureHash.h"
#include "components/fileutils/FileUtils.h"
#include "components/parammessage/ParamMessage.h"
#include "components/serverlogger/ServerLogger.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/SteadyClock.h"
#include "platform/tests/FreeLoopbackPort.h"
#include "platform/tests/ScratchDir.h"
#include "server/clients/ClientConnections.h"
#include "server/clients/ClientRequests.h"
#include "server/clients/CorpData.h"
#include "server/clients/LiveFrames.h"
#include "server/clients/Sessions.h"
#include "server/process/ServerProcess.h"
#include "server/process/ServerSettings.h"
#include "server/sources/FlowrecPool.h"
#include "textfilter/VarnelTextFilter.h"

namespace varnel::testing {

using namespace std::chrono_literals;
inline constexpr auto kWait = 5s;

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes a socket connect from the loopback address `from` (failed logins
// count by address). The port is chosen at connect, so a busy machine's
// ports suffice.
inline void bindSourceAddress(int fd, const char* from) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
}

// A client speaking through a plain socket.
class RawClient {
 public:
  // from: the loopback address to connect from (failed logins count by address).
  explicit RawClient(uint16_t port, int receiveBuffer = 0, const char* from = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (from != nullptr) bindSourceAddress(fd_, from);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Sends everything, running the loop while the server's side is full.
  bool sendRaw(std::string_view bytes) {
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      if (std::chrono::steady_clock::now() > until) return false;
      platform::runEventLoopFor(1ms);
    }
    return true;
  }
  bool send(const ParamMessage& m) { return sendRaw(m.Serialize(0, -1)); }
  bool send(const std::string& code) {
    ParamMessage m;
    m.SetField(FIELD_MESSAGE, code);
    return send(m);
  }
  // "0003": live or played frames of an engine or a player's track.
  bool subscribe(int16_t trackId) {
    ParamMessage m;
    m.SetField(FIELD_MESSAGE, "0003");
    m.SetField(FIELD_NGN_ID, IntegerToChars(trackId));
    return send(m);
  }

  // Reads what waits; false once the peer has ended the connection.
  bool pump() {
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        buffer_.append(chunk, static_cast<size_t>(n));
        received_ += static_cast<size_t>(n);
        continue;
      }
      if (n == 0) return false;
      return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
  }

  // The next message, waiting for it while the loop runs.
  bool next(ParamMessage& m, std::chrono::milliseconds wait = kWait) {
    bool got = false;
    platform::runEventLoopUntil(
        [&] {
          pump();
          size_t used = 0;
          if (m.ParseFront(buffer_, used) != ParamMessage::kParsed) return false;
          buffer_.erase(0, used);
          got = true;
          return true;
        },
        wait);
    return got;
  }

  // True when the server closed the connection within the wait (bytes sent
  // before the close are kept for next()).
  bool waitClosed(std::chrono::milliseconds wait = kWait) {
    return platform::runEventLoopUntil([&] { return !pump(); }, wait);
  }

  size_t received() const { return received_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
  size_t received_ = 0;
};

// "0010" and "0012"; answers the login result and the rights, or -1 when
// the exchange itself failed.
inline int loginAs(RawClient& c, const std::string& user, const std::string& storedHash, int32_t* rights = nullptr,
                   bool lowerCaseProof = false) {
  if (!c.send("0010")) return -1;
  ParamMessage m;
  if (!c.next(m) || m.GetField(FIELD_MESSAGE, "") != "0011") return -1;
  std::string proof = HashPassword(m.GetField(2, "") + storedHash);
  if (lowerCaseProof) {
    for (char& ch : proof) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  ParamMessage login;
  login.SetField(FIELD_MESSAGE, "0012");
  login.SetField(2, user);
  login.SetField(3, proof);
  if (!c.send(login)) return -1;
  if (!c.next(m) || m.GetField(FIELD_MESSAGE, "") != "0013") return -1;
  if (rights != nullptr) *rights = CharsToLong(m.GetField(17, ""));
  return static_cast<unsigned char>(m.GetField(4, std::string(1, '\xff'))[0]);
}

// The connection layer, sessions, live frames and corporate data, wired as
// the main window wires them, listening on a free loopback port.
struct ProtocolHarness {
  ProtocolHarness()
      : reg(dir.path() / "registry.hive"),
        process{logger, textFilter, reg},
        connections(process, steady),
        corp(process, connections, files, dir.path().string(), steady),
        sessions(process, connections, corp, localClock),
        live(process, connections, pool, corp, localClock) {
    logger.SetLevel(0);
    logger.SetFilePath((dir.path() / "server.log").string());
    RegisterClientRequests(connections, sessions, live, corp);
    connections.ListenPort = 0;
    connections.ListenAddress = "127.0.0.1";
  }

  void start() {
    corp.LoadCorpData();
    connections.resetTable();
    connections.RestartListening();
    ASSERT_EQ(connections.ListenerState, 0);
  }
  uint16_t port() const { return connections.listeningPort(); }
  std::string log() const { return readFile(dir.path() / "server.log"); }
  bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }
  void setRoot(const std::string& name, const std::string& value) { reg.Registry_Set(kRegistryRoot, name, value); }

  ScratchDir dir{"varnel-client-"};
  std::shared_ptr<platform::ManualSteadyClock> steady = std::make_shared<platform::ManualSteadyClock>();
  std::shared_ptr<platform::ManualClock> localClock =
      std::make_shared<platform::ManualClock>(platform::LocalDateTime{46000, 3723.5});
  ServerLogger logger;
  VarnelTextFilter textFilter;
  RegUtils reg;
  ServerProcess process;
  FileUtils files;
  FlowrecPool pool;
  ClientConnections connections;
  CorpData corp;
  Sessions sessions;
  LiveFrames live;
};

}  // namespace varnel::testing
