#include "platform/Reentry.h"

#include "platform/EventLoop.h"
#include "platform/TcpSocket.h"
#include "platform/Timer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace varnel::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 10s;

int rawConnect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// A server of client-work connections whose every handler lets events run,
// as the program's handlers do, and records how deep handlers nested.
struct NestingServer {
  explicit NestingServer(bool clientWork) {
    listener.SetClientWork(clientWork);
    listener.onConnectionRequest = [this, clientWork](int32_t id) {
      enter();
      auto s = std::make_unique<TcpSocket>();
      s->SetClientWork(clientWork);
      TcpSocket* raw = s.get();
      s->onDataArrival = [this, raw](int64_t) {
        enter();
        received += raw->GetData().size();
        DoEvents();
        leave();
      };
      s->onClose = [raw] { raw->Close(); };
      if (s->Accept(id)) served.push_back(std::move(s));
      DoEvents();
      leave();
    };
    EXPECT_TRUE(listener.Listen(0, "127.0.0.1"));
  }
  void enter() {
    ++depth;
    deepest = std::max(deepest, depth);
    deepestCount = std::max(deepestCount, reentry::clientDepth());
  }
  void leave() { --depth; }

  TcpSocket listener;
  std::vector<std::unique_ptr<TcpSocket>> served;
  int depth = 0;
  int deepest = 0;
  int deepestCount = 0;
  size_t received = 0;
};

// Many connections at once, each sending at once: without the bound every
// handler would run inside the one before it.
TEST(ReentryTest, ClientHandlersNestNoDeeperThanTheLimitAndAllRun) {
  for (const bool clientWork : {true, false}) {
    SCOPED_TRACE(clientWork ? "client work" : "plain sockets");
    NestingServer server(clientWork);
    std::vector<int> peers;
    for (int i = 0; i < 200; ++i) {
      const int fd = rawConnect(server.listener.LocalPort());
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::send(fd, "abcd", 4, MSG_NOSIGNAL), 4);
      peers.push_back(fd);
    }
    ASSERT_TRUE(runEventLoopUntil([&] { return server.received == peers.size() * 4; }, kWait));
    if (clientWork) {
      EXPECT_LE(server.deepest, reentry::kClientDepthLimit);
      EXPECT_EQ(server.deepestCount, server.deepest);
    } else {
      // What the bound prevents: plain sockets nest as deep as the flood.
      EXPECT_GT(server.deepest, 2 * reentry::kClientDepthLimit);
    }
    for (const int fd : peers) ::close(fd);
    EXPECT_EQ(reentry::clientDepth(), 0);
  }
}

// While a hold lives, letting events run serves other sockets and queued
// calls but starts no client handler; the held events come once it ends,
// in order.
TEST(ReentryTest, AHoldKeepsClientHandlersOutAndThenLetsThemRunInOrder) {
  NestingServer server(true);
  const int peer = rawConnect(server.listener.LocalPort());
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(runEventLoopUntil([&] { return server.served.size() == 1; }, kWait));
  // A plain socket pair stands for a camera: its events run under the hold.
  TcpSocket cameraListener;
  TcpSocket cameraSide;
  TcpSocket camera;
  cameraListener.onConnectionRequest = [&](int32_t id) { EXPECT_TRUE(cameraSide.Accept(id)); };
  ASSERT_TRUE(cameraListener.Listen(0, "127.0.0.1"));
  bool cameraConnected = false;
  std::string cameraBytes;
  camera.onConnect = [&] { cameraConnected = true; };
  camera.onDataArrival = [&](int64_t) { cameraBytes += camera.GetData(); };
  ASSERT_TRUE(camera.Connect("127.0.0.1", cameraListener.LocalPort()));
  ASSERT_TRUE(
      runEventLoopUntil([&] { return cameraConnected && cameraSide.State() == SocketState::Connected; }, kWait));

  bool queuedCallRan = false;
  {
    const reentry::ClientHold hold;
    EXPECT_FALSE(reentry::clientsMayRun());
    ASSERT_EQ(::send(peer, "held", 4, MSG_NOSIGNAL), 4);
    ASSERT_TRUE(cameraSide.SendData("frame"));
    postEvent([&] { queuedCallRan = true; });
    ASSERT_TRUE(runEventLoopUntil([&] { return cameraBytes == "frame" && queuedCallRan; }, kWait));
    // However long the hold lasts, the client's bytes wait.
    for (int i = 0; i < 50; ++i) DoEvents();
    EXPECT_EQ(server.received, 0u);
  }
  EXPECT_TRUE(reentry::clientsMayRun());
  ASSERT_TRUE(runEventLoopUntil([&] { return server.received == 4; }, kWait));
  ::close(peer);
}

// Jobs that clients asked for run from timers and let events run: many due
// at once nest no deeper than client handlers, and each runs.
TEST(ReentryTest, ClientWorkTimersNestNoDeeperThanTheLimitAndAllRun) {
  constexpr int kJobs = 100;
  std::vector<std::unique_ptr<Timer>> jobs;
  int ran = 0;
  int deepest = 0;
  for (int i = 0; i < kJobs; ++i) {
    auto t = std::make_unique<Timer>();
    t->setClientWork(true);
    t->setInterval(5);
    Timer* raw = t.get();
    t->onTimer = [&, raw] {
      raw->setEnabled(false);
      deepest = std::max(deepest, reentry::clientDepth());
      ++ran;
      for (int k = 0; k < 3; ++k) DoEvents();
    };
    jobs.push_back(std::move(t));
  }
  for (auto& t : jobs) t->setEnabled(true);
  ASSERT_TRUE(runEventLoopUntil([&] { return ran == kJobs; }, kWait));
  EXPECT_LE(deepest, reentry::kClientDepthLimit);
  EXPECT_EQ(reentry::clientDepth(), 0);
}

// A client-work tick due during a hold waits for its end; plain timers
// tick meanwhile.
TEST(ReentryTest, AClientWorkTickDueDuringAHoldComesAfterIt) {
  Timer job;
  job.setClientWork(true);
  job.setInterval(2);
  int jobTicks = 0;
  job.onTimer = [&] { ++jobTicks; };
  Timer plain;
  plain.setInterval(2);
  int plainTicks = 0;
  plain.onTimer = [&] { ++plainTicks; };
  {
    const reentry::ClientHold hold;
    job.setEnabled(true);
    plain.setEnabled(true);
    ASSERT_TRUE(runEventLoopUntil([&] { return plainTicks >= 10; }, kWait));
    EXPECT_EQ(jobTicks, 0);
  }
  ASSERT_TRUE(runEventLoopUntil([&] { return jobTicks > 0; }, kWait));
}

}  // namespace
}  // namespace varnel::platform
