/*
 * Runs the connector against a small protocol server on loopback, with both ends driven by the
 * event loop that the test itself turns. ProtocolPeer answers requests by their code and
 * misbehaves according to its Mode, while Events takes over the connector's handlers and counts
 * what ends a task. A test sets the connection, starts a task, turns the loop until terminal() or
 * another condition is reached, then compares results. Several tests turn the loop a little longer
 * afterwards, to catch an event that should not come.
 */
#include "components/varnelcc/VarnelClientConnector.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/SecureHash.h"
#include "components/parammessage/ParamMessage.h"
#include "platform/EventLoop.h"
#include "platform/SteadyClock.h"
#include "platform/TcpSocket.h"

namespace varnel {
namespace {

using namespace std::chrono_literals;
using platform::TcpSocket;

// A bound in real time for waits that end as soon as their condition holds. It is shorter than the
// connector's default time-out of 30 s, so a stalled task fails the wait first.
constexpr auto kWait = 5s;
const std::string kUser = "operator";
const std::string kPassword = "s3cret";

// A server speaking the protocol on loopback, one client at a time, with
// faults on demand. The login check follows the server's rule: the proof is
// the upper-case digest of the key followed by the stored hash.
class ProtocolPeer {
 public:
  enum class Mode { Normal, Silent, CloseAfterSession, Garbage, OversizedSession, CloseOnUpload };

  explicit ProtocolPeer(Mode m) : mode(m) {
    listener.onConnectionRequest = [this](int32_t id) {
      conn.Close();
      // Bytes left over from the previous client would otherwise stand in front of the new
      // client's first message. codes is not cleared, so it runs on across connections.
      buffer.clear();
      conn.Accept(id);
      ++connections;
    };
    conn.onDataArrival = [this](int64_t) { onData(); };
    EXPECT_TRUE(listener.Listen(0, "127.0.0.1"));
  }

  uint16_t port() const { return listener.LocalPort(); }

  void onData() {
    buffer += conn.GetData();
    // One arrival may hold several messages or part of one: whole messages are taken off the
    // front, and the remainder waits in buffer for the next arrival.
    for (;;) {
      ParamMessage m;
      std::string rest;
      if (m.Parse(buffer, rest) != ParamMessage::kParsed) return;
      buffer = rest;
      handle(m);
    }
  }

  void reply(ParamMessage& m) { conn.SendData(m.Serialize(0, -1)); }

  void handle(ParamMessage& m) {
    const std::string code = m.GetField(1, "-");
    codes.push_back(code);
    // The code is recorded before this return, so a test can see that the request arrived although
    // no answer goes out.
    if (mode == Mode::Silent) return;
    ParamMessage r;
    if (code == "0010") {
      if (mode == Mode::Garbage) {
        conn.SendData("HTTP/1.0 400 Bad Request\r\n\r\n");
        return;
      }
      if (mode == Mode::OversizedSession) {
        std::string header = "VPM1";
        // The explicit length is needed because the literal starts with a zero byte, which would
        // end a C string at once. Read little-endian it is 0x10 << 16 = 1048576, over the 64 KiB
        // allowed before login. No body follows, so the connector has to refuse on the header
        // alone.
        header += std::string("\x00\x00\x10\x00", 4);  // a 1 MiB body announced
        conn.SendData(header);
        return;
      }
      // Eight raw bytes including a zero and values above 0x7f: a key cut short or treated as text
      // gives a different proof and fails the login. The literal is split because "\xff3e" would
      // be read as one long hex escape.
      key = std::string(
          "k\x00\xff"
          "3e\x01\x80z",
          8);
      r.SetField(1, "0011");
      r.SetField(2, key);
      reply(r);
      if (mode == Mode::CloseAfterSession) conn.Close();
      return;
    }
    if (code == "0012") {
      const bool ok = m.GetField(2, "") == kUser && m.GetField(3, "") == HashPassword(key + HashPassword(kPassword));
      r.SetField(1, "0013");
      r.SetField(4, std::string(1, ok ? '\x01' : '\x00'));
      reply(r);
      // The refusal goes out before the close, and the connector must report the refusal, not the
      // closed connection.
      if (!ok) conn.Close();
      return;
    }
    if (code == "0034") {
      r.SetField(1, "0035");
      r.SetField(20, corpData);
      reply(r);
      return;
    }
    if (code == "0032") {
      if (mode == Mode::CloseOnUpload) {
        conn.Close();
        return;
      }
      uploaded = m.GetField(20, "");
      r.SetField(1, "0033");
      reply(r);
    }
  }

  Mode mode;
  TcpSocket listener;
  TcpSocket conn;
  std::string buffer;
  std::string key;
  std::string corpData;
  std::string uploaded;
  std::vector<std::string> codes;
  int connections = 0;
};

// Records the connector's events.
struct Events {
  // The handlers capture this, so the event loop must not run once an Events is gone while its
  // connector lives.
  explicit Events(VarnelClientConnector& c) {
    c.onTransferComplete = [this] { ++completes; };
    c.onTransferError = [this](int32_t code, const std::string& text) {
      errors.push_back(code);
      EXPECT_FALSE(text.empty());
    };
    c.onTransferProgress = [this](int16_t p) { progress.push_back(p); };
  }
  // Completions and errors count together, so a task that ended twice shows up as 2, whichever way
  // it ended.
  int terminal() const { return completes + static_cast<int>(errors.size()); }
  int completes = 0;
  std::vector<int32_t> errors;
  std::vector<int16_t> progress;
};

std::string allBytes(size_t n) {
  std::string s(n, '\0');
  // Since 31 is odd, 256 consecutive values of i within a block give 256 different bytes. The i /
  // 256 term shifts the next block: byte 0 is 0, byte 256 is (7936 + 1) & 0xff = 1, so swapped or
  // repeated blocks are noticed.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 256) & 0xff);
  return s;
}

TEST(VarnelClientConnector, DownloadsTheBytesExactlyWithRisingProgress) {
  ProtocolPeer peer(ProtocolPeer::Mode::Normal);
  // Far over the limit before login, so the larger one must apply by now; the extra 5 bytes avoid
  // a round size.
  peer.corpData = allBytes(3 * 1024 * 1024 + 5);
  VarnelClientConnector connector;
  Events events(connector);
  connector.SetConnection("127.0.0.1", peer.port(), kUser, HashPassword(kPassword));
  ASSERT_TRUE(connector.StartTask(VarnelClientConnector::kTaskGetCorpData));
  EXPECT_FALSE(connector.IsIdle());
  EXPECT_EQ(events.terminal(), 0);  // nothing inside the call
  ASSERT_TRUE(platform::runEventLoopUntil([&] { return events.terminal() > 0; }, kWait));
  EXPECT_EQ(events.completes, 1);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, megabytes of them, on
  // a failure.
  EXPECT_TRUE(connector.ReceivedData() == peer.corpData);
  EXPECT_TRUE(connector.IsIdle());
  EXPECT_EQ((std::vector<std::string>{"0010", "0012", "0034"}), peer.codes);
  ASSERT_FALSE(events.progress.empty());
  for (size_t i = 1; i < events.progress.size(); ++i) EXPECT_GT(events.progress[i], events.progress[i - 1]);
  EXPECT_LE(events.progress.back(), connector.TransferSize());
  platform::runEventLoopFor(50ms);
  EXPECT_EQ(events.terminal(), 1);
}

TEST(VarnelClientConnector, UploadsTheBytesExactlyAndCanRunAgain) {
  ProtocolPeer peer(ProtocolPeer::Mode::Normal);
  VarnelClientConnector connector;
  Events events(connector);
  connector.SetConnection("127.0.0.1", peer.port(), kUser, HashPassword(kPassword));
  const std::string bytes = allBytes(70000);
  connector.SetTransferData(bytes);
  ASSERT_TRUE(connector.StartTask(VarnelClientConnector::kTaskSetCorpData));
  ASSERT_TRUE(platform::runEventLoopUntil([&] { return events.terminal() > 0; }, kWait));
  EXPECT_EQ(events.completes, 1);
  EXPECT_TRUE(peer.uploaded == bytes);
  // A second task on the same connector opens a new connection.
  peer.corpData = "second";
  ASSERT_TRUE(connector.StartTask(VarnelClientConnector::kTaskGetCorpData));
  // The counter still holds the first task's ending, so the second is awaited as a total above 1.
  ASSERT_TRUE(platform::runEventLoopUntil([&] { return events.terminal() > 1; }, kWait));
  EXPECT_EQ(events.completes, 2);
  EXPECT_EQ(connector.ReceivedData(), "second");
  EXPECT_EQ(peer.connections, 2);
}

TEST(VarnelClientConnector, EachFailureEndsTheTaskWithOneError) {
  struct Case {
    const char* name;
    ProtocolPeer::Mode mode;
    std::string password;
    int16_t task;
    int32_t expected;
  };
  const Case cases[] = {
      {"wrong password", ProtocolPeer::Mode::Normal, "wrong", VarnelClientConnector::kTaskGetCorpData,
       VarnelClientConnector::kErrorLoginRefused},
      {"closed after the key", ProtocolPeer::Mode::CloseAfterSession, kPassword,
       VarnelClientConnector::kTaskGetCorpData, VarnelClientConnector::kErrorClosed},
      {"not the protocol", ProtocolPeer::Mode::Garbage, kPassword, VarnelClientConnector::kTaskGetCorpData,
       VarnelClientConnector::kErrorProtocol},
      {"oversized reply before login", ProtocolPeer::Mode::OversizedSession, kPassword,
       VarnelClientConnector::kTaskGetCorpData, VarnelClientConnector::kErrorProtocol},
      {"upload refused", ProtocolPeer::Mode::CloseOnUpload, kPassword, VarnelClientConnector::kTaskSetCorpData,
       VarnelClientConnector::kErrorClosed},
      {"unknown task", ProtocolPeer::Mode::Normal, kPassword, 7, VarnelClientConnector::kErrorInvalidTask},
  };
  // Peer, connector and recorder are new for each case, so no count or connection carries over to
  // the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProtocolPeer peer(c.mode);
    VarnelClientConnector connector;
    Events events(connector);
    connector.SetConnection("127.0.0.1", peer.port(), kUser, HashPassword(c.password));
    connector.SetTransferData("data");
    // The answer is not checked because it differs: false for the unknown task 7, true for a task
    // that starts and fails later.
    connector.StartTask(c.task);
    EXPECT_EQ(events.terminal(), 0);
    ASSERT_TRUE(platform::runEventLoopUntil([&] { return events.terminal() > 0; }, kWait));
    platform::runEventLoopFor(30ms);
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.completes, 0);
    EXPECT_EQ(events.errors[0], c.expected);
    EXPECT_TRUE(connector.IsIdle());
  }
}

TEST(VarnelClientConnector, ASilentServerTimesOutOnTheInjectedClock) {
  ProtocolPeer peer(ProtocolPeer::Mode::Silent);
  auto clock = std::make_shared<platform::ManualSteadyClock>();
  VarnelClientConnector connector(clock);
  Events events(connector);
  connector.SetTimeoutMilliseconds(5000);
  connector.SetConnection("127.0.0.1", peer.port(), kUser, HashPassword(kPassword));
  ASSERT_TRUE(connector.StartTask(VarnelClientConnector::kTaskGetCorpData));
  // Waits until the request has reached the peer, so the connector is now waiting for a reply. The
  // manual clock has not moved yet, which makes the advances below the whole time elapsed.
  ASSERT_TRUE(platform::runEventLoopUntil([&] { return peer.codes.size() == 1; }, kWait));
  clock->advanceMilliseconds(4999);
  platform::runEventLoopFor(250ms);  // the connector looks several times
  EXPECT_EQ(events.terminal(), 0);
  // 4999 ms of 5000 must still be quiet; this one brings the total to exactly 5000, which already
  // counts as timed out.
  clock->advanceMilliseconds(1);
  ASSERT_TRUE(platform::runEventLoopUntil([&] { return events.terminal() > 0; }, kWait));
  EXPECT_EQ(events.errors, std::vector<int32_t>{VarnelClientConnector::kErrorTimeout});
}

TEST(VarnelClientConnector, RefusedPortBusyAndUnsetValuesAreErrors) {
  TcpSocket probe;
  ASSERT_TRUE(probe.Listen(0, "127.0.0.1"));
  const uint16_t deadPort = probe.LocalPort();
  // Closing the listener leaves a port number that was free a moment ago and has nobody listening,
  // so connecting to it is refused.
  probe.Close();
  VarnelClientConnector connector;
  Events events(connector);
  connector.SetConnection("127.0.0.1", deadPort, kUser, HashPassword(kPassword));
  ASSERT_TRUE(connector.StartTask(VarnelClientConnector::kTaskGetCorpData));
  // A second start while the first runs is refused; the first goes on.
  EXPECT_FALSE(connector.StartTask(VarnelClientConnector::kTaskGetCorpData));
  ASSERT_TRUE(platform::runEventLoopUntil([&] { return events.terminal() >= 2; }, kWait));
  // The order matters: the busy error of the refused second start arrives before the first task's
  // own failure.
  EXPECT_EQ((std::vector<int32_t>{VarnelClientConnector::kErrorBusy, VarnelClientConnector::kErrorConnection}),
            events.errors);

  // The values just outside 1 to 65535, and a negative one. As a 16-bit number 65536 would wrap to
  // 0, so the range has to be checked on the wider type.
  for (const int32_t port : {0, 65536, -1}) {
    connector.SetConnection("127.0.0.1", port, kUser, "");
    EXPECT_FALSE(connector.StartTask(VarnelClientConnector::kTaskGetCorpData));
  }
  connector.SetConnection("", 8765, kUser, "");
  EXPECT_FALSE(connector.StartTask(VarnelClientConnector::kTaskGetCorpData));
  // Two errors from before, three ports and the empty address make 6: a refused start still
  // reports its own event.
  ASSERT_TRUE(platform::runEventLoopUntil([&] { return events.terminal() >= 6; }, kWait));
  EXPECT_EQ(events.errors.back(), VarnelClientConnector::kErrorInvalidTask);
}

TEST(VarnelClientConnector, DisconnectOrDestroyingInAHandlerEndsTheTaskSilently) {
  ProtocolPeer peer(ProtocolPeer::Mode::Normal);
  peer.corpData = "x";
  {
    VarnelClientConnector connector;
    Events events(connector);
    connector.SetConnection("127.0.0.1", peer.port(), kUser, HashPassword(kPassword));
    // Replaces the recorder's progress handler; its completion and error handlers stay in place,
    // so terminal() would still show a late ending.
    connector.onTransferProgress = [&](int16_t) { connector.Disconnect(); };
    ASSERT_TRUE(connector.StartTask(VarnelClientConnector::kTaskGetCorpData));
    ASSERT_TRUE(platform::runEventLoopUntil([&] { return connector.IsIdle(); }, kWait));
    platform::runEventLoopFor(100ms);
    EXPECT_EQ(events.terminal(), 0);
  }
  auto owned = std::make_unique<VarnelClientConnector>();
  owned->SetConnection("127.0.0.1", peer.port(), kUser, HashPassword(kPassword));
  owned->onTransferProgress = [&](int16_t p) {
    // Destroys the connector from inside its own handler. Nothing may follow the reset here, as
    // the std::function being run belongs to the connector.
    if (p >= 20) owned.reset();
  };
  ASSERT_TRUE(owned->StartTask(VarnelClientConnector::kTaskGetCorpData));
  ASSERT_TRUE(platform::runEventLoopUntil([&] { return owned == nullptr; }, kWait));
  // Gives anything still queued for the destroyed connector a chance to run while the test is
  // watching.
  platform::runEventLoopFor(100ms);
}

}  // namespace
}  // namespace varnel
