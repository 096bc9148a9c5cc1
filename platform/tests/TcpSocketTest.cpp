#include "platform/TcpSocket.h"

#include "platform/EventLoop.h"
#include "platform/tests/SanitizedBuild.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace varnel::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 5s;

int rawConnect(uint16_t port);

// A plain listening socket on loopback (-1 on failure), for peers the tests
// drive by hand.
int rawListener(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

int stateOf(const TcpSocket& s) { return static_cast<int>(s.State()); }

// Records every event of one socket with the state it showed at that moment,
// and fails the test when an event runs inside one of the socket's calls.
struct Recorder {
  explicit Recorder(TcpSocket& s, const bool& inCall) : socket(s) {
    s.onConnectionRequest = [this, &inCall](int32_t id) {
      EXPECT_FALSE(inCall);
      requests.push_back(id);
    };
    s.onConnect = [this, &inCall] {
      EXPECT_FALSE(inCall);
      log.push_back("connect@" + std::to_string(stateOf(socket)));
    };
    s.onDataArrival = [this, &inCall](int64_t total) {
      EXPECT_FALSE(inCall);
      EXPECT_EQ(total, socket.BytesReceived());
      log.push_back("data@" + std::to_string(stateOf(socket)));
      received += socket.GetData();
    };
    s.onSendProgress = [this, &inCall](int64_t sent, int64_t remaining) {
      EXPECT_FALSE(inCall);
      // Only the drain report (the system sent what it held) may carry no
      // newly handed bytes.
      EXPECT_TRUE(sent > 0 || remaining == 0) << sent << " sent, " << remaining << " remaining";
      EXPECT_EQ(remaining, socket.BytesPending());
      progress.emplace_back(sent, remaining);
      sentTotal += sent;
    };
    s.onSendComplete = [this, &inCall] {
      EXPECT_FALSE(inCall);
      log.push_back("complete");
      completedAfterProgress = progress.size();
    };
    s.onClose = [this, &inCall] {
      EXPECT_FALSE(inCall);
      log.push_back("close@" + std::to_string(stateOf(socket)));
    };
    s.onError = [this, &inCall](int32_t number, const std::string& description) {
      EXPECT_FALSE(inCall);
      EXPECT_FALSE(description.empty());
      errors.push_back(number);
      log.push_back("error@" + std::to_string(stateOf(socket)));
    };
  }

  bool has(const std::string& entry) const {
    for (const auto& e : log) {
      if (e == entry) return true;
    }
    return false;
  }

  TcpSocket& socket;
  std::vector<int32_t> requests;
  std::vector<std::string> log;
  std::vector<std::pair<int64_t, int64_t>> progress;
  std::vector<int32_t> errors;
  std::string received;
  int64_t sentTotal = 0;
  size_t completedAfterProgress = 0;
};

// A listener on loopback whose requests are accepted onto `served`, and a
// client socket; every call on them is made through call() so that events
// showing up inside a call are caught.
class TcpSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener.onConnectionRequest = [this](int32_t id) {
      EXPECT_FALSE(inCall);
      ++requests;
      if (acceptRequests) {
        // Like the server: a socket left by an earlier peer is freed first.
        if (served.State() != SocketState::Connected) served.Close();
        call([&] { EXPECT_TRUE(served.Accept(id)); });
        EXPECT_EQ(served.State(), SocketState::Connected);
      }
    };
    ASSERT_TRUE(listener.Listen(0, "127.0.0.1"));
    ASSERT_EQ(listener.State(), SocketState::Listening);
    port = listener.LocalPort();
    ASSERT_NE(port, 0);
  }

  template <typename F>
  void call(F&& f) {
    inCall = true;
    f();
    inCall = false;
  }

  void connectClient() {
    call([&] { ASSERT_TRUE(client.Connect("127.0.0.1", port)); });
    ASSERT_TRUE(runEventLoopUntil([&] { return clientLog.has("connect@7"); }, kWait));
    ASSERT_TRUE(runEventLoopUntil([&] { return served.State() == SocketState::Connected; }, kWait));
  }

  bool inCall = false;
  bool acceptRequests = true;
  int requests = 0;
  uint16_t port = 0;
  TcpSocket listener;
  TcpSocket served;
  TcpSocket client;
  Recorder clientLog{client, inCall};
  Recorder servedLog{served, inCall};
};

TEST_F(TcpSocketTest, ConnectAcceptAndEchoBothWays) {
  // Echo everything the accepted side receives.
  served.onDataArrival = [this](int64_t) {
    EXPECT_EQ(served.State(), SocketState::Connected);
    const std::string data = served.GetData();
    servedLog.received += data;
    call([&] { EXPECT_TRUE(served.SendData(data)); });
  };
  call([&] { ASSERT_TRUE(client.Connect("127.0.0.1", port)); });
  EXPECT_EQ(client.State(), SocketState::Connecting);
  ASSERT_TRUE(runEventLoopUntil([&] { return clientLog.has("connect@7"); }, kWait));
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(client.RemotePort(), port);
  EXPECT_EQ(client.RemoteHostIP(), "127.0.0.1");
  ASSERT_TRUE(runEventLoopUntil([&] { return served.State() == SocketState::Connected; }, kWait));
  EXPECT_EQ(served.RemotePort(), client.LocalPort());
  EXPECT_EQ(served.RemoteHostIP(), "127.0.0.1");

  std::string message("hello\0world\xff", 12);
  call([&] { ASSERT_TRUE(client.SendData(message)); });
  ASSERT_TRUE(runEventLoopUntil([&] { return clientLog.received.size() == message.size(); }, kWait));
  EXPECT_EQ(servedLog.received, message);
  EXPECT_EQ(clientLog.received, message);
  EXPECT_TRUE(runEventLoopUntil([&] { return clientLog.has("complete"); }, kWait));
  EXPECT_EQ(clientLog.sentTotal, static_cast<int64_t>(message.size()));
  EXPECT_TRUE(clientLog.errors.empty());
  EXPECT_EQ(listener.State(), SocketState::Listening);
}

TEST_F(TcpSocketTest, LargeSendsReportProgressEndingWithZeroRemaining) {
  connectClient();
  // Pattern bytes, so loss or reordering anywhere shows.
  std::string chunk(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
  std::string expected;
  for (int i = 0; i < 8; ++i) {
    std::string part = chunk;
    part[0] = static_cast<char>(i);
    expected += part;
    call([&] { ASSERT_TRUE(client.SendData(part)); });
    // Nothing fires inside the call, and unsent bytes are visible at once.
    EXPECT_LE(client.BytesPending(), static_cast<int64_t>(expected.size()));
  }
  ASSERT_TRUE(runEventLoopUntil([&] { return servedLog.received.size() == expected.size(); }, 30s));
  EXPECT_TRUE(servedLog.received == expected);
  ASSERT_TRUE(runEventLoopUntil([&] { return clientLog.has("complete"); }, kWait));
  runEventLoopFor(50ms);

  ASSERT_FALSE(clientLog.progress.empty());
  EXPECT_EQ(clientLog.sentTotal, static_cast<int64_t>(expected.size()));
  EXPECT_EQ(clientLog.progress.back().second, 0);
  // SendComplete comes after the final progress report, never before it.
  EXPECT_EQ(clientLog.completedAfterProgress, clientLog.progress.size());
  for (size_t i = 0; i + 1 < clientLog.progress.size(); ++i) {
    // Without new sends, the remaining count only goes down.
    EXPECT_GE(clientLog.progress[i].second, clientLog.progress[i + 1].second) << i;
  }
  EXPECT_EQ(client.BytesPending(), 0);
}

TEST_F(TcpSocketTest, PeerCloseComesAfterAllDataWhileConnected) {
  connectClient();
  const std::string reply(200000, 'r');
  call([&] {
    ASSERT_TRUE(served.SendData(reply));
    served.Close();  // the data already handed over still arrives
  });
  EXPECT_EQ(served.State(), SocketState::Closed);
  ASSERT_TRUE(runEventLoopUntil([&] { return clientLog.has("close@8"); }, kWait));
  EXPECT_EQ(clientLog.received, reply);
  // Every data event saw the socket connected; the close event saw it closing.
  for (const auto& e : clientLog.log) {
    if (e.starts_with("data")) {
      EXPECT_EQ(e, "data@7");
    }
  }
  EXPECT_EQ(clientLog.log.back(), "close@8");
  EXPECT_EQ(client.State(), SocketState::PeerClosing);
  EXPECT_FALSE(client.SendData("late"));
  call([&] { client.Close(); });
  EXPECT_EQ(client.State(), SocketState::Closed);
  // The closed side raised nothing of its own.
  EXPECT_FALSE(servedLog.has("close@8"));
  EXPECT_TRUE(servedLog.errors.empty());
}

TEST_F(TcpSocketTest, SendingToAVanishedPeerEndsInCloseOrErrorNotASignal) {
  connectClient();
  call([&] { client.Close(); });
  // Keep sending until the connection's end is reported; a broken pipe
  // must not take the process down.
  const std::string chunk(256 * 1024, 'z');
  ASSERT_TRUE(runEventLoopUntil(
      [&] {
        if (served.State() == SocketState::Connected) served.SendData(chunk);
        return servedLog.has("close@8") || servedLog.has("error@9");
      },
      kWait));
  EXPECT_FALSE(served.SendData(chunk));
  served.Close();
  EXPECT_EQ(served.BytesPending(), 0);
}

TEST_F(TcpSocketTest, DataArrivingWhileAHandlerRunsTheLoopIsAnnouncedInside) {
  connectClient();
  // The first handler lets events run while the peer sends more: the second
  // arrival is announced inside it, which is what hosts guard against.
  int depth = 0, maxDepth = 0, calls = 0;
  std::string got;
  served.onDataArrival = [&](int64_t) {
    ++depth;
    ++calls;
    maxDepth = std::max(maxDepth, depth);
    got += served.GetData();
    if (calls == 1) {
      EXPECT_TRUE(client.SendData("second"));
      runEventLoopUntil([&] { return got.size() >= 11; }, kWait);
    }
    --depth;
  };
  ASSERT_TRUE(client.SendData("first"));
  ASSERT_TRUE(runEventLoopUntil([&] { return calls >= 2 && depth == 0; }, kWait));
  EXPECT_EQ(got, "firstsecond");
  EXPECT_EQ(maxDepth, 2);
}

TEST(TcpSocketOutgoingTest, BytesRightBehindTheConnectComeAfterItsEvent) {
  // A peer that speaks first: its bytes may be readable before the connect
  // is announced, and must still be announced after it.
  uint16_t port = 0;
  const int server = rawListener(port);
  ASSERT_GE(server, 0);

  bool inCall = false;
  TcpSocket client;
  Recorder log(client, inCall);
  ASSERT_TRUE(client.Connect("127.0.0.1", port));
  const int peer = ::accept(server, nullptr, nullptr);  // the kernel completes the connect by itself
  ASSERT_GE(peer, 0);
  ASSERT_EQ(::write(peer, "banner", 6), 6);
  ASSERT_TRUE(runEventLoopUntil([&] { return log.received == "banner"; }, kWait));
  ASSERT_GE(log.log.size(), 2u);
  EXPECT_EQ(log.log[0], "connect@7");
  EXPECT_EQ(log.log[1], "data@7");
  ::close(peer);
  ASSERT_TRUE(runEventLoopUntil([&] { return log.has("close@8"); }, kWait));
  ::close(server);
}

TEST_F(TcpSocketTest, DataAndCloseBeforeAcceptAreDeliveredAfterIt) {
  // Accept only once the peer has sent and closed.
  int32_t requestId = 0;
  listener.onConnectionRequest = [&](int32_t id) {
    requestId = id;
    // Let the peer's bytes and close reach the pending connection first.
    runEventLoopFor(100ms);
    call([&] { ASSERT_TRUE(served.Accept(id)); });
  };
  call([&] { ASSERT_TRUE(client.Connect("127.0.0.1", port)); });
  ASSERT_TRUE(runEventLoopUntil([&] { return clientLog.has("connect@7"); }, kWait));
  call([&] {
    ASSERT_TRUE(client.SendData("early bytes"));
    client.Close();
  });
  ASSERT_TRUE(runEventLoopUntil([&] { return servedLog.has("close@8"); }, kWait));
  EXPECT_NE(requestId, 0);
  EXPECT_EQ(servedLog.received, "early bytes");
  EXPECT_EQ(servedLog.log.back(), "close@8");
}

// A connection whose peer left without a byte before the listener took it
// is no request: after a flood of those, a live newcomer is not kept
// waiting behind them.
TEST_F(TcpSocketTest, AConnectionGoneUnheardBeforeItIsTakenRaisesNoRequest) {
  acceptRequests = false;
  std::vector<int> gone;
  for (int i = 0; i < 20; ++i) gone.push_back(rawConnect(port));
  for (const int fd : gone) {
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  const int live = rawConnect(port);
  ASSERT_GE(live, 0);
  ASSERT_TRUE(runEventLoopUntil([&] { return requests >= 1; }, kWait));
  runPostedEvents();
  EXPECT_EQ(requests, 1);
  ::close(live);
}

TEST_F(TcpSocketTest, UnacceptedRequestIsRefusedAndUnknownIdsFail) {
  acceptRequests = false;
  call([&] { ASSERT_TRUE(client.Connect("127.0.0.1", port)); });
  ASSERT_TRUE(runEventLoopUntil([&] { return requests == 1; }, kWait));
  // The peer sees its connection end.
  ASSERT_TRUE(runEventLoopUntil([&] { return clientLog.has("close@8") || !clientLog.errors.empty(); }, kWait));
  // The request is gone once its event has run.
  EXPECT_FALSE(served.Accept(1));
  EXPECT_FALSE(served.Accept(-5));
  EXPECT_EQ(served.LastError().number, socket_errors::kInvalidArgument);
  EXPECT_EQ(served.State(), SocketState::Closed);
}

TEST_F(TcpSocketTest, RefusedConnectionRaisesErrorAndTheSocketCanBeReused) {
  // A port nobody listens on: take a free one and close it again.
  TcpSocket probe;
  ASSERT_TRUE(probe.Listen(0, "127.0.0.1"));
  const uint16_t deadPort = probe.LocalPort();
  probe.Close();

  call([&] { ASSERT_TRUE(client.Connect("127.0.0.1", deadPort)); });
  ASSERT_TRUE(runEventLoopUntil([&] { return !clientLog.errors.empty(); }, kWait));
  EXPECT_EQ(clientLog.errors, std::vector<int32_t>{socket_errors::kConnectionRefused});
  EXPECT_EQ(clientLog.log, std::vector<std::string>{"error@9"});
  EXPECT_EQ(client.State(), SocketState::Error);
  EXPECT_EQ(client.LastError().number, socket_errors::kConnectionRefused);
  // Connect is refused until the socket is closed.
  EXPECT_FALSE(client.Connect("127.0.0.1", port));
  EXPECT_EQ(client.LastError().number, socket_errors::kInvalidState);

  client.Close();
  clientLog.log.clear();
  connectClient();
  EXPECT_EQ(clientLog.log, std::vector<std::string>{"connect@7"});
}

TEST_F(TcpSocketTest, CloseWhileConnectingOrResolvingRaisesNothing) {
  struct Case {
    const char* host;
    SocketState first;
  };
  for (const Case& c : {Case{"127.0.0.1", SocketState::Connecting}, Case{"localhost", SocketState::ResolvingHost}}) {
    SCOPED_TRACE(c.host);
    clientLog.log.clear();
    call([&] {
      ASSERT_TRUE(client.Connect(c.host, port));
      // A name the resolver has cached may already be past the lookup.
      EXPECT_GE(client.State(), c.first);
      EXPECT_LE(client.State(), SocketState::Connecting);
      client.Close();
    });
    EXPECT_EQ(client.State(), SocketState::Closed);
    runEventLoopFor(200ms);
    EXPECT_TRUE(clientLog.log.empty());
    EXPECT_EQ(client.State(), SocketState::Closed);
  }
}

TEST_F(TcpSocketTest, HostNamesAreResolved) {
  call([&] { ASSERT_TRUE(client.Connect("localhost", port)); });
  EXPECT_GE(client.State(), SocketState::ResolvingHost);
  EXPECT_LE(client.State(), SocketState::Connecting);
  ASSERT_TRUE(runEventLoopUntil([&] { return !clientLog.log.empty(); }, kWait));
  EXPECT_EQ(clientLog.log.front(), "connect@7");
}

TEST_F(TcpSocketTest, SocketIsReusedAfterCloseWithoutStaleEvents) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    clientLog.log.clear();
    clientLog.received.clear();
    servedLog.received.clear();
    connectClient();
    const std::string text = "round " + std::to_string(round);
    call([&] { ASSERT_TRUE(served.SendData(text)); });
    ASSERT_TRUE(runEventLoopUntil([&] { return clientLog.received == text; }, kWait));
    // Data that arrives after our own Close is never announced.
    call([&] {
      ASSERT_TRUE(served.SendData("stale"));
      client.Close();
      served.Close();
    });
    runEventLoopFor(50ms);
    EXPECT_EQ(clientLog.received, text);
    EXPECT_FALSE(clientLog.has("close@8"));
    EXPECT_EQ(client.GetData(), "");
  }
}

TEST_F(TcpSocketTest, CallsInTheWrongStateAreRefused) {
  EXPECT_FALSE(client.SendData("x"));
  EXPECT_EQ(client.LastError().number, socket_errors::kInvalidState);
  EXPECT_FALSE(listener.Listen(0));
  EXPECT_FALSE(listener.Connect("127.0.0.1", port));
  EXPECT_FALSE(listener.SendData("x"));
  EXPECT_EQ(listener.State(), SocketState::Listening);
  // Closing a closed socket is harmless.
  client.Close();
  client.Close();
  EXPECT_EQ(client.State(), SocketState::Closed);
}

TEST_F(TcpSocketTest, ListenOnPortInUseFailsAndStaysClosed) {
  TcpSocket second;
  EXPECT_FALSE(second.Listen(port, "127.0.0.1"));
  EXPECT_EQ(second.LastError().number, socket_errors::kAddressInUse);
  EXPECT_FALSE(second.LastError().description.empty());
  EXPECT_EQ(second.State(), SocketState::Closed);
  EXPECT_FALSE(second.Listen(0, "not an address"));
  EXPECT_EQ(second.State(), SocketState::Closed);
  // After the first listener closes, the port can be taken again.
  listener.Close();
  EXPECT_EQ(listener.LocalPort(), 0);
  EXPECT_TRUE(second.Listen(port, "127.0.0.1"));
}

TEST_F(TcpSocketTest, ListenerClosedBeforeRequestEventDropsTheRequest) {
  // Two peers connect before the loop runs; the first request's handler
  // closes the listener, so the second request is never announced and its
  // connection is ended.
  listener.onConnectionRequest = [&](int32_t id) {
    ++requests;
    EXPECT_TRUE(served.Accept(id));
    listener.Close();
  };
  const int first = rawConnect(port);
  const int second = rawConnect(port);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_TRUE(runEventLoopUntil([&] { return requests == 1; }, kWait));
  runEventLoopFor(100ms);
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(served.State(), SocketState::Connected);
  EXPECT_EQ(listener.State(), SocketState::Closed);
  // Whichever of the two was refused reads end of stream.
  char byte = 0;
  const bool firstEnded = ::recv(first, &byte, 1, MSG_DONTWAIT) == 0;
  const bool secondEnded = ::recv(second, &byte, 1, MSG_DONTWAIT) == 0;
  EXPECT_NE(firstEnded, secondEnded);
  ::close(first);
  ::close(second);
}

TEST_F(TcpSocketTest, HandlerMayDestroyItsSocket) {
  auto owned = std::make_unique<TcpSocket>();
  bool arrived = false;
  owned->onConnect = [&] { owned.reset(); };
  owned->onDataArrival = [&](int64_t) { arrived = true; };
  ASSERT_TRUE(owned->Connect("127.0.0.1", port));
  ASSERT_TRUE(runEventLoopUntil([&] { return owned == nullptr; }, kWait));
  runEventLoopFor(50ms);
  EXPECT_FALSE(arrived);
}

TEST_F(TcpSocketTest, HandlerMayCloseAndReconnectInsideAnEvent) {
  std::vector<std::unique_ptr<TcpSocket>> accepted;
  listener.onConnectionRequest = [&](int32_t id) {
    accepted.push_back(std::make_unique<TcpSocket>());
    EXPECT_TRUE(accepted.back()->Accept(id));
  };
  int connects = 0;
  client.onConnect = [&] {
    if (++connects == 1) {
      client.Close();
      EXPECT_TRUE(client.Connect("127.0.0.1", port));
    }
  };
  ASSERT_TRUE(client.Connect("127.0.0.1", port));
  ASSERT_TRUE(runEventLoopUntil([&] { return connects == 2; }, kWait));
  EXPECT_EQ(client.State(), SocketState::Connected);
  EXPECT_EQ(accepted.size(), 2u);
}

int rawConnect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A plain system socket as the peer, so the bytes on the wire are checked
// without this class on both ends.
// While sends are held they gather in the socket: they leave in order when
// the hold ends, or when the loop runs while it lasts, and the reports end
// with 0 remaining and SendComplete, small or larger than the system takes.
TEST_F(TcpSocketTest, HeldSendsLeaveInOrderWhenTheHoldEndsOrTheLoopRuns) {
  connectClient();
  struct Case {
    const char* name;
    int parts;
    size_t partSize;
    bool endHoldFirst;  // else the loop runs while the hold lasts
  };
  const Case cases[] = {
      {"small replies, hold ended", 50, 97, true},
      {"small replies, loop runs", 50, 97, false},
      {"burst beyond the system's buffers, hold ended", 80, 100 * 1024 + 3, true},
      {"burst beyond the system's buffers, loop runs", 80, 100 * 1024 + 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clientLog.received.clear();
    servedLog.progress.clear();
    servedLog.log.clear();
    servedLog.sentTotal = 0;
    std::string expected;
    call([&] { served.SetSendHeld(true); });
    for (int i = 0; i < c.parts; ++i) {
      std::string part(c.partSize, '\0');
      for (size_t k = 0; k < part.size(); ++k)
        part[k] = static_cast<char>((k * 7 + static_cast<size_t>(i) * 13) & 0xff);
      expected += part;
      call([&] { ASSERT_TRUE(served.SendData(part)); });
    }
    // Gathered bytes are unsent bytes; below 64 KiB none has left yet.
    if (expected.size() < 64 * 1024) {
      EXPECT_EQ(served.BytesPending(), static_cast<int64_t>(expected.size()));
    } else {
      EXPECT_LE(served.BytesPending(), static_cast<int64_t>(expected.size()));
    }
    if (c.endHoldFirst) {
      call([&] { served.SetSendHeld(false); });
      ASSERT_TRUE(runEventLoopUntil([&] { return clientLog.received.size() >= expected.size(); }, 30s));
    } else {
      ASSERT_TRUE(runEventLoopUntil([&] { return clientLog.received.size() >= expected.size(); }, 30s));
      call([&] { served.SetSendHeld(false); });
    }
    EXPECT_TRUE(clientLog.received == expected);
    ASSERT_TRUE(runEventLoopUntil([&] { return servedLog.has("complete"); }, kWait));
    ASSERT_FALSE(servedLog.progress.empty());
    EXPECT_EQ(servedLog.sentTotal, static_cast<int64_t>(expected.size()));
    EXPECT_EQ(servedLog.progress.back().second, 0);
    EXPECT_EQ(served.BytesPending(), 0);
  }
}

TEST_F(TcpSocketTest, RawPeerSeesExactBytes) {
  const int fd = rawConnect(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(runEventLoopUntil([&] { return served.State() == SocketState::Connected; }, kWait));
  const std::string request = "GET /video.cgi\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  ASSERT_TRUE(runEventLoopUntil([&] { return servedLog.received == request; }, kWait));
  ASSERT_TRUE(served.SendData(std::string("\x00\x01\x02\xfe", 4)));
  runEventLoopUntil([&] { return served.BytesPending() == 0; }, kWait);
  char buf[8] = {};
  std::string got;
  for (int i = 0; i < 100 && got.size() < 4; ++i) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
    } else {
      runEventLoopFor(10ms);
    }
  }
  EXPECT_EQ(got, std::string("\x00\x01\x02\xfe", 4));
  ::close(fd);
  ASSERT_TRUE(runEventLoopUntil([&] { return servedLog.has("close@8"); }, kWait));
}

// Taking the received bytes piece by piece into the reader's own memory: each
// take answers how many it wrote, the rest stays counted and in order, and
// what is left when the peer closes can still be taken after the Close event.
TEST_F(TcpSocketTest, PartialTakesIntoACallerBufferKeepTheRestInOrder) {
  struct Case {
    int64_t takeMax;
    size_t streamSize;
  };
  const Case cases[] = {{1, 5000}, {4096, 300000}, {1 << 20, 300000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.takeMax);
    std::string pattern(c.streamSize, '\0');
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    std::string got;
    std::vector<char> buffer(static_cast<size_t>(c.takeMax));
    bool closed = false;
    bool dataAfterClose = false;
    const auto takeOnce = [&] {
      const int64_t before = served.BytesReceived();
      const int64_t n = served.GetData(buffer.data(), c.takeMax);
      EXPECT_EQ(n, std::min(before, c.takeMax));
      EXPECT_EQ(served.BytesReceived(), before - n);
      got.append(buffer.data(), static_cast<size_t>(n));
      return n;
    };
    served.onDataArrival = [&](int64_t total) {
      EXPECT_FALSE(inCall);
      EXPECT_EQ(served.State(), SocketState::Connected);
      EXPECT_EQ(total, served.BytesReceived());
      dataAfterClose = dataAfterClose || closed;
      takeOnce();
    };
    served.onClose = [&] {
      closed = true;
      EXPECT_EQ(served.State(), SocketState::PeerClosing);
      while (takeOnce() > 0) {
      }
    };
    const int fd = rawConnect(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(runEventLoopUntil([&] { return served.State() == SocketState::Connected; }, kWait));
    EXPECT_EQ(served.GetData(buffer.data(), c.takeMax), 0);  // nothing received yet
    size_t sent = 0;
    while (sent < pattern.size()) {
      const ssize_t n = ::send(fd, pattern.data() + sent, std::min<size_t>(pattern.size() - sent, 65536), 0);
      ASSERT_GT(n, 0);
      sent += static_cast<size_t>(n);
      runEventLoopFor(1ms);
    }
    ::close(fd);
    ASSERT_TRUE(runEventLoopUntil([&] { return closed; }, kWait));
    EXPECT_FALSE(dataAfterClose);
    EXPECT_TRUE(got == pattern) << got.size();
    EXPECT_EQ(served.BytesReceived(), 0);
    EXPECT_EQ(served.GetData(buffer.data(), 0), 0);
    served.Close();
  }
}

// Both ways of taking bytes share one stream: a string take after a partial
// take gets exactly the rest.
TEST_F(TcpSocketTest, StringAndBufferTakesShareOneStream) {
  connectClient();
  std::string got;
  served.onDataArrival = [&](int64_t total) {
    if (total < 10) return;  // leave the bytes until all ten are there
    char head[3];
    ASSERT_EQ(served.GetData(head, 3), 3);
    got.append(head, 3);
    EXPECT_EQ(served.BytesReceived(), total - 3);
    got += served.GetData();
    EXPECT_EQ(served.BytesReceived(), 0);
  };
  ASSERT_TRUE(client.SendData("01234"));
  runEventLoopFor(20ms);
  ASSERT_TRUE(client.SendData("56789"));
  ASSERT_TRUE(runEventLoopUntil([&] { return got.size() == 10; }, kWait));
  EXPECT_EQ(got, "0123456789");
}

// The connecting side reads straight from the system. A handler that leaves
// bytes for later still gets the peer's close after them, and a reset peer
// ends the connection with Close or Error, never silently.
TEST(TcpSocketClientSide, BytesLeftByAHandlerAndThePeersEndAreAllReported) {
  struct Case {
    const char* name;
    bool reset;           // the peer aborts instead of closing
    int64_t takeAtLeast;  // the handler leaves fewer bytes than this
  };
  const Case cases[] = {{"close, take at once", false, 1}, {"close, leave bytes", false, 200000}, {"reset", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t port = 0;
    const int server = rawListener(port);
    ASSERT_GE(server, 0);

    TcpSocket client;
    bool inCall = false;
    Recorder log{client, inCall};
    std::string got;
    bool closed = false;
    client.onDataArrival = [&](int64_t total) {
      EXPECT_FALSE(closed);
      EXPECT_EQ(client.State(), SocketState::Connected);
      EXPECT_EQ(total, client.BytesReceived());
      if (total >= c.takeAtLeast) got += client.GetData();
    };
    client.onClose = [&] {
      closed = true;
      EXPECT_EQ(client.State(), SocketState::PeerClosing);
      got += client.GetData();
    };
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    ASSERT_TRUE(runEventLoopUntil([&] { return log.has("connect@7"); }, kWait));
    const int peer = ::accept(server, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ::close(server);

    std::string pattern(150000, '\0');
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>((i * 13 + i / 257) & 0xff);
    if (c.reset) {
      ASSERT_EQ(::send(peer, pattern.data(), 1000, 0), 1000);
      ASSERT_TRUE(runEventLoopUntil([&] { return got.size() == 1000; }, kWait));
      const linger abort{1, 0};
      ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      ::close(peer);
      ASSERT_TRUE(runEventLoopUntil([&] { return closed || !log.errors.empty(); }, kWait));
      EXPECT_EQ(got, pattern.substr(0, 1000));
      continue;
    }
    size_t sent = 0;
    while (sent < pattern.size()) {
      const ssize_t n = ::send(peer, pattern.data() + sent, std::min<size_t>(pattern.size() - sent, 32768), 0);
      ASSERT_GT(n, 0);
      sent += static_cast<size_t>(n);
      runEventLoopFor(1ms);
    }
    ::close(peer);
    ASSERT_TRUE(runEventLoopUntil([&] { return closed; }, kWait));
    EXPECT_TRUE(got == pattern) << got.size();
    EXPECT_EQ(client.BytesReceived(), 0);
    EXPECT_TRUE(log.errors.empty());
    runEventLoopFor(20ms);  // nothing more comes
    EXPECT_EQ(client.State(), SocketState::PeerClosing);
  }
}

// A paused accepted connection reads nothing more, so the peer is held back
// by the system's flow control; resuming delivers every byte in order and
// the peer's end after them.
TEST_F(TcpSocketTest, PausedReceivingHoldsThePeerBackAndResumesInOrder) {
  connectClient();
  std::string got;
  int arrivals = 0;
  served.onDataArrival = [&](int64_t) {
    ++arrivals;
    if (!served.ReceivePaused()) got += served.GetData();
  };
  call([&] { served.SetReceivePaused(true); });
  EXPECT_TRUE(served.ReceivePaused());
  std::string pattern(8 * 1024 * 1024, '\0');
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>((i * 7 + i / 4099) & 0xff);
  ASSERT_TRUE(client.SendData(pattern));
  runEventLoopFor(100ms);
  EXPECT_TRUE(got.empty());
  // The system could not take everything: the peer still holds bytes.
  EXPECT_GT(client.BytesPending(), 0);
  call([&] { served.SetReceivePaused(false); });
  ASSERT_TRUE(runEventLoopUntil([&] { return got.size() == pattern.size(); }, kWait));
  EXPECT_TRUE(got == pattern);
  client.Close();
  ASSERT_TRUE(runEventLoopUntil([&] { return servedLog.has("close@8"); }, kWait));
  EXPECT_GT(arrivals, 0);
}

// The accepted side reads like the connecting side: bytes a handler leaves
// for later are still reported, and the peer's close comes after all of them.
TEST_F(TcpSocketTest, AcceptedSideBytesLeftByAHandlerComeBeforeTheClose) {
  connectClient();
  std::string got;
  served.onDataArrival = [&](int64_t total) {
    EXPECT_EQ(total, served.BytesReceived());
    if (total >= 100000) got += served.GetData();
  };
  bool closed = false;
  served.onClose = [&] {
    closed = true;
    got += served.GetData();
  };
  std::string pattern(150000, '\0');
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>((i * 13 + i / 257) & 0xff);
  for (size_t at = 0; at < pattern.size(); at += 30000) {
    ASSERT_TRUE(client.SendData(std::string_view(pattern).substr(at, 30000)));
    runEventLoopFor(1ms);
  }
  ASSERT_TRUE(runEventLoopUntil([&] { return client.BytesPending() == 0; }, kWait));
  client.Close();
  ASSERT_TRUE(runEventLoopUntil([&] { return closed; }, kWait));
  EXPECT_TRUE(got == pattern) << got.size();
}

// Keepalive asked for before the accept is on for the accepted connection
// (found among the process's descriptors by its two ends).
TEST_F(TcpSocketTest, KeepAliveReachesTheAcceptedConnection) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    served.Close();
    served.SetKeepAlive(on);
    client.Close();
    clientLog.log.clear();
    connectClient();
    const uint16_t clientPort = client.LocalPort();
    int found = -1;
    for (int fd = 3; fd < 4096 && found < 0; ++fd) {
      sockaddr_in local{}, peer{};
      socklen_t a = sizeof local, b = sizeof peer;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &a) != 0 ||
          ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &b) != 0)
        continue;
      if (ntohs(local.sin_port) == port && ntohs(peer.sin_port) == clientPort) found = fd;
    }
    ASSERT_GE(found, 0);
    int value = -1;
    socklen_t len = sizeof value;
    ASSERT_EQ(::getsockopt(found, SOL_SOCKET, SO_KEEPALIVE, &value, &len), 0);
    EXPECT_EQ(value != 0, on);
  }
}

// Bursts of connects whose requests come right behind the connect, as a
// camera's clients do: every accepted connection sees its request and its
// answer reaches the peer.
TEST(TcpSocketBurstTest, EveryConnectionOfABurstIsAnswered) {
  TcpSocket listener;
  std::vector<std::unique_ptr<TcpSocket>> served;
  listener.onConnectionRequest = [&](int32_t id) {
    auto s = std::make_unique<TcpSocket>();
    TcpSocket* raw = s.get();
    auto request = std::make_shared<std::string>();
    raw->onDataArrival = [raw, request](int64_t) {
      *request += raw->GetData();
      if (request->find("\r\n\r\n") != std::string::npos && request->size() < 1000) {
        raw->SendData(std::string(5000, 'r'));
        request->append(1000, '.');  // answered once
      }
    };
    EXPECT_TRUE(raw->Accept(id));
    served.push_back(std::move(s));
  };
  ASSERT_TRUE(listener.Listen(0, "127.0.0.1"));
  for (int round = 0; round < 20; ++round) {
    std::vector<int> fds;
    for (int i = 0; i < 48; ++i) {
      const int fd = rawConnect(listener.LocalPort());
      ASSERT_GE(fd, 0);
      const std::string request = "GET /video.cgi HTTP/1.0\r\n\r\n";
      ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
      fds.push_back(fd);
    }
    std::vector<size_t> got(fds.size(), 0);
    const bool all = runEventLoopUntil(
        [&] {
          bool done = true;
          for (size_t i = 0; i < fds.size(); ++i) {
            char buf[8192];
            const ssize_t n = ::recv(fds[i], buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) got[i] += static_cast<size_t>(n);
            done = done && got[i] == 5000;
          }
          return done;
        },
        kWait);
    EXPECT_TRUE(all) << "round " << round;
    for (const int fd : fds) ::close(fd);
    served.clear();
  }
}

}  // namespace
}  // namespace varnel::platform

namespace varnel::platform {
namespace {

constexpr bool kSanitized = testing::kSanitizedBuild;

// Every descriptor the soft limit leaves is taken (and given back, with the
// limit, at the end).
class DescriptorShortage {
 public:
  DescriptorShortage() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(highest) + 64;
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (;;) {
      const int fd = ::dup(0);
      if (fd < 0) break;
      taken_.push_back(fd);
    }
  }
  ~DescriptorShortage() { release(); }
  DescriptorShortage(const DescriptorShortage&) = delete;
  DescriptorShortage& operator=(const DescriptorShortage&) = delete;

  void release() {
    for (const int fd : taken_) ::close(fd);
    taken_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

// A listener that finds no descriptor for a waiting connection rests
// instead of failing the same accept over and over, says so once, and
// accepts every waiting connection once descriptors are free again.
TEST(TcpSocketShortageTest, AListenerWithoutDescriptorsRestsAndThenAcceptsEveryConnection) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer runtime needs free descriptors of its own";
  TcpSocket listener;
  std::vector<std::unique_ptr<TcpSocket>> served;
  int pauses = 0;
  listener.onAcceptPaused = [&](int32_t number, const std::string& description) {
    ++pauses;
    EXPECT_EQ(number, socket_errors::kTooManyOpenFiles);
    EXPECT_EQ(description, "Too many open files");
  };
  listener.onConnectionRequest = [&](int32_t id) {
    served.push_back(std::make_unique<TcpSocket>());
    EXPECT_TRUE(served.back()->Accept(id));
  };
  listener.onError = [](int32_t number, const std::string& description) {
    ADD_FAILURE() << number << " " << description;
  };
  ASSERT_TRUE(listener.Listen(0, "127.0.0.1"));
  std::vector<int> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(rawConnect(listener.LocalPort()));
  {
    DescriptorShortage shortage;
    ASSERT_TRUE(runEventLoopUntil([&] { return pauses > 0; }, kWait));
    runEventLoopFor(300ms);
    EXPECT_LE(pauses, 3);  // a listener retrying at once would fail thousands of times
    EXPECT_TRUE(served.empty());
  }
  ASSERT_TRUE(runEventLoopUntil([&] { return served.size() == 3; }, kWait));
  for (const auto& s : served) EXPECT_EQ(s->State(), SocketState::Connected);
  for (const int fd : clients) ::close(fd);
}

}  // namespace
}  // namespace varnel::platform
