// Hostile and unlucky clients against the running program: floods that make
// handlers let events run inside each other, pipelined and unfinished input,
// a connection that never reads its replies. The program stays up with a
// small stack, records every frame, keeps its memory bounded and lets a
// fresh client in.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/SanitizedBuild.h"
#include "server/process/DescriptorLimit.h"
#include "server/tests/ProgramTestSupport.h"

namespace varnel::testing {
namespace {

constexpr bool kSanitized = testing::kSanitizedBuild;
constexpr int64_t kMiB = 1024;  // in KiB
const std::string kPassword = "nest-pass";
// A fresh client logs in and watches live within this; a sanitized
// program is several times slower at everything.
constexpr int64_t kFreshClientMs = kSanitized ? 5000 : 1000;

// Threads that attack the program while the test's loop (and with it the
// camera) runs; each ends when stopped or when its own work is done.
class Attack {
 public:
  ~Attack() { stop(); }

  void start(int threads, const std::function<void(int thread, const std::atomic<bool>& stop)>& body) {
    for (int t = 0; t < threads; ++t) {
      threads_.emplace_back([this, body, t] {
        body(t, stopping_);
        ++finished_;
      });
    }
  }
  // Runs the loop for the attack's length, or until every thread is done.
  void runFor(std::chrono::milliseconds length) {
    waitFor([&] { return finished_ == static_cast<int>(threads_.size()); }, length);
    stop();
  }
  void stop() {
    if (threads_.empty()) return;
    stopping_ = true;
    waitFor([&] { return finished_ == static_cast<int>(threads_.size()); });
    for (auto& t : threads_) t.join();
    threads_.clear();
    finished_ = 0;
  }

 private:
  std::vector<std::thread> threads_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> finished_{0};
};

int64_t since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The program with one camera at 25 frames a second, recording.
struct Scene {
  Scene() {
    raiseDescriptorLimit();
    started = camera.start(0);
    serveImages(camera, images, true, 40);
    home.addCamera("Cam1", camera.port(), 3);
    home.set("", "FallbackPassword", kPassword);
    program = std::make_unique<Program>(home);
    const auto first = connectWhenUp(port());
    started = started && first && first->connected() && waitFor([&] { return home.framesRecorded("Cam1") > 5; });
  }

  uint16_t port() const { return listenPort(home); }

  std::unique_ptr<RawClient> loggedIn(int receiveBuffer = 0) const {
    auto c = std::make_unique<RawClient>(port(), receiveBuffer);
    if (!c->connected() || loginAs(*c, "varnel", HashPassword(kPassword)) != 1) return nullptr;
    return c;
  }

  // After an attack: the program is up, its stack stayed small, a fresh
  // client logs in and watches live within a second, recording goes on and
  // has lost no frame.
  void expectUnharmed(const char* attack) {
    ASSERT_TRUE(program->alive()) << attack;
    const int64_t stack = program->statusKiB("VmStk");
    std::cerr << attack << ": stack " << stack << " KiB\n";
    EXPECT_LT(stack, 1024) << attack;
    const auto start = std::chrono::steady_clock::now();
    expectLiveImage(port(), kPassword, 3);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::cerr << attack << ": a fresh client watched live after " << took << " ms\n";
    EXPECT_LT(took, kFreshClientMs) << attack;
    const int recorded = home.framesRecorded("Cam1");
    EXPECT_TRUE(waitFor([&] { return home.framesRecorded("Cam1") > recorded + 5; })) << attack;
    std::cerr << attack << ": recording goes on after " << since(start) << " ms\n";
    EXPECT_EQ(program->stop(), 0) << attack;
    std::cerr << attack << ": stopped after " << since(start) << " ms\n";
    expectNoFrameLost(home, images);
  }

  tools::FakeCamera camera;
  const std::vector<std::string> images = makeImages(8, 20000);
  ServerHome home;
  std::unique_ptr<Program> program;
  bool started = false;
};

// Plain blocking steps for attack threads (the test's loop is not theirs).
// A connection, or -1 when it was not made within a fifth of a second (a
// full backlog drops the handshake and the system would retry for a minute).
int connectWithin(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  pollfd p{fd, POLLOUT, 0};
  int error = 0;
  socklen_t len = sizeof error;
  if (errno == EINPROGRESS && ::poll(&p, 1, 200) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 &&
      error == 0)
    return fd;
  ::close(fd);
  return -1;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 30'000) != 1) return false;
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

// The next message of fd; false when the connection ended or 30 s passed.
bool receive(int fd, std::string& buffer, ParamMessage& m) {
  for (;;) {
    size_t used = 0;
    if (m.ParseFront(buffer, used) == ParamMessage::kParsed) {
      buffer.erase(0, used);
      return true;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30'000) != 1) return false;
    char chunk[65536];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
    if (n > 0) buffer.append(chunk, static_cast<size_t>(n));
  }
}

bool ask(int fd, const std::string& code, std::string& buffer, ParamMessage& reply) {
  ParamMessage m;
  m.SetField(FIELD_MESSAGE, code);
  return sendAll(fd, m.Serialize(0, -1)) && receive(fd, buffer, reply);
}

// "0012" with the proof for the session key "0010" gave, for the password.
ParamMessage loginRequest(int fd, const std::string& password) {
  std::string buffer;
  ParamMessage key;
  ParamMessage login;
  login.SetField(FIELD_MESSAGE, "0012");
  login.SetField(2, "varnel");
  if (ask(fd, "0010", buffer, key)) login.SetField(3, HashPassword(key.GetField(2, "") + HashPassword(password)));
  return login;
}

ParamMessage filesRequest() {
  ParamMessage m;
  m.SetField(FIELD_MESSAGE, "0015");
  m.SetField(FIELD_NGN_ID, IntegerToChars(3));
  return m;
}

// Connections that never send a byte, opened and closed as fast as the
// threads can: each connection request lets events run.
TEST(ClientNestingProcess, ASilentConnectFloodKeepsTheStackSmallAndRecordingWhole) {
  Scene scene;
  ASSERT_TRUE(scene.started);
  const uint16_t port = scene.port();
  // Bounded, so that the connections the system keeps after a close do not
  // crowd other programs' loopback connections.
  constexpr int64_t kMaxConnects = 30'000;
  std::atomic<int64_t> connects{0};
  Attack attack;
  attack.start(8, [&](int, const std::atomic<bool>& stop) {
    std::vector<int> held;
    while (!stop && connects < kMaxConnects) {
      for (int i = 0; i < 150 && !stop; ++i) {
        const int fd = connectWithin(port);
        if (fd >= 0) held.push_back(fd);
      }
      connects += static_cast<int64_t>(held.size());
      for (const int fd : held) ::close(fd);
      held.clear();
    }
  });
  attack.runFor(std::chrono::seconds(8));
  std::cerr << connects << " silent connects\n";
  scene.expectUnharmed("silent connect flood");
}

// A table of bursts from many connections at once: each request's handler
// lets events run, and every other connection's request is ready to run.
struct Burst {
  const char* name;
  int connections;
  int replies;  // answers each connection waits for
  // Prepares one connection (in an attack thread) and answers its request.
  std::function<std::string(int fd)> prepare;
};

class ClientNestingBurst : public ::testing::TestWithParam<Burst> {};

TEST_P(ClientNestingBurst, ManyConnectionsAtOnceKeepTheStackSmallAndRecordingWhole) {
  const Burst& burst = GetParam();
  Scene scene;
  ASSERT_TRUE(scene.started);
  const int kThreads = std::min(burst.connections, 16);
  std::vector<int> fds(static_cast<size_t>(burst.connections), -1);
  std::vector<std::string> requests(fds.size());
  const uint16_t port = scene.port();
  {
    Attack prepare;
    prepare.start(kThreads, [&](int t, const std::atomic<bool>&) {
      for (int i = t; i < burst.connections; i += kThreads) {
        // From an address of their own: a login throttled there does not
        // hold the honest client back.
        fds[static_cast<size_t>(i)] = silentConnection(port, "127.0.0.2");
        if (fds[static_cast<size_t>(i)] >= 0)
          requests[static_cast<size_t>(i)] = burst.prepare(fds[static_cast<size_t>(i)]);
      }
    });
    prepare.runFor(std::chrono::seconds(60));
  }
  Descriptors open;
  open.fds = fds;
  for (size_t i = 0; i < fds.size(); ++i) {
    ASSERT_GE(fds[i], 0) << i;
    ASSERT_FALSE(requests[i].empty()) << i;
  }
  // All at once, then each connection's answer (or, refused, its end).
  for (size_t i = 0; i < fds.size(); ++i) ASSERT_TRUE(sendAll(fds[i], requests[i])) << i;
  std::atomic<int> answered{0};
  Attack replies;
  replies.start(kThreads, [&](int t, const std::atomic<bool>&) {
    for (int i = t; i < burst.connections; i += kThreads) {
      std::string buffer;
      ParamMessage reply;
      bool all = true;
      for (int r = 0; r < burst.replies && all; ++r) all = receive(fds[static_cast<size_t>(i)], buffer, reply);
      answered += all ? 1 : 0;
    }
  });
  replies.runFor(std::chrono::seconds(60));
  std::cerr << burst.name << ": " << answered << " of " << fds.size() << " answered\n";
  EXPECT_EQ(answered, static_cast<int>(fds.size()));
  for (const int fd : open.fds) ::close(fd);
  open.fds.clear();
  scene.expectUnharmed(burst.name);
}

INSTANTIATE_TEST_SUITE_P(Bursts, ClientNestingBurst,
                         ::testing::Values(Burst{"WrongPasswordProofs", 1600, 1,
                                                 [](int fd) {
                                                   ParamMessage login = loginRequest(fd, "wrong");
                                                   return login.HasField(3) ? login.Serialize(0, -1) : std::string();
                                                 }},
                                           Burst{"TextSearchesOnEveryTrackOfHundredTrackPlayers", 12, 100,
                                                 [](int fd) {
                                                   std::string buffer;
                                                   ParamMessage reply;
                                                   ParamMessage tracks;
                                                   tracks.SetField(FIELD_MESSAGE, "0005");
                                                   std::string sources;
                                                   for (int t = 0; t < 100; ++t) sources += IntegerToChars(3);
                                                   tracks.SetField(2, sources);
                                                   if (!sendAll(fd, loginRequest(fd, kPassword).Serialize(0, -1)) ||
                                                       !receive(fd, buffer, reply) ||
                                                       !sendAll(fd, tracks.Serialize(0, -1)) ||
                                                       !receive(fd, buffer, reply) ||
                                                       reply.GetField(FIELD_MESSAGE, "") != "0006")
                                                     return std::string();
                                                   std::string searches;
                                                   for (int t = 1; t <= 100; ++t) {
                                                     ParamMessage search;
                                                     search.SetField(FIELD_MESSAGE, "0026");
                                                     search.SetField(2, td(1, 0));
                                                     search.SetField(3, td(100000, 0));
                                                     search.SetField(FIELD_NGN_ID, IntegerToChars(trackId(reply, t)));
                                                     search.SetField(10, "eur");
                                                     searches += search.Serialize(0, -1);
                                                   }
                                                   return searches;
                                                 }},
                                           Burst{"FileListings", 1600, 1,
                                                 [](int fd) {
                                                   std::string buffer;
                                                   ParamMessage reply;
                                                   if (!sendAll(fd, loginRequest(fd, kPassword).Serialize(0, -1)) ||
                                                       !receive(fd, buffer, reply) || reply.GetField(4, "") != "\x01")
                                                     return std::string();
                                                   return filesRequest().Serialize(0, -1);
                                                 }}),
                         [](const ::testing::TestParamInfo<Burst>& info) { return std::string(info.param.name); });

// One connection pipelines listings for seconds while it reads its
// replies: the program reads its requests only as fast as it handles them,
// so its memory stays bounded; an honest client gets in meanwhile.
TEST(ClientNestingProcess, PipelinedRequestsWaitInTheClientNotInTheProgram) {
  if (kSanitized) GTEST_SKIP() << "resident memory of a sanitized program is no measure";
  Scene scene;
  ASSERT_TRUE(scene.started);
  auto flooder = scene.loggedIn();
  ASSERT_TRUE(flooder);
  std::string burst;
  const std::string one = filesRequest().Serialize(0, -1);
  while (burst.size() < 256 * 1024) burst += one;
  scene.program->resetPeak();
  const int64_t before = scene.program->statusKiB("VmRSS");
  std::atomic<int64_t> sent{0};
  Attack attack;
  attack.start(1, [&](int, const std::atomic<bool>& stop) {
    const int fd = flooder->fd();
    char sink[65536];
    size_t at = 0;
    // At most 256 MiB: what a program that reads everything would hold.
    while (!stop && sent < int64_t{256} << 20) {
      const ssize_t n = ::send(fd, burst.data() + at, burst.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        sent += n;
        at = (at + static_cast<size_t>(n)) % burst.size();
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return;
      }
      while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
      }
      if (n <= 0) std::this_thread::yield();
    }
  });
  // An honest client logs in while the flood runs.
  const auto start = std::chrono::steady_clock::now();
  expectLiveImage(scene.port(), kPassword, 3);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  attack.runFor(std::chrono::seconds(5));
  const int64_t peak = scene.program->statusKiB("VmHWM");
  std::cerr << sent / (1 << 20) << " MiB of requests sent; peak rise " << (peak - before) / kMiB
            << " MiB; an honest client watched after " << took << " ms\n";
  EXPECT_LT(peak - before, 48 * kMiB);
  EXPECT_LT(took, kFreshClientMs);
  flooder.reset();
  scene.expectUnharmed("pipelined listings");
}

// Connections that each leave a large message unfinished: together they
// get a bounded budget, and beyond it the oldest of the largest gives way,
// with a log line.
TEST(ClientNestingProcess, UnfinishedMessagesShareABoundedBudget) {
  if (kSanitized) GTEST_SKIP() << "resident memory of a sanitized program is no measure";
  Scene scene;
  ASSERT_TRUE(scene.started);
  constexpr uint32_t kBody = 48u << 20;
  constexpr int kConnections = 8;  // 384 MiB if each were kept
  const std::string header = "VPM1" + LongToChars(static_cast<int32_t>(kBody));
  const std::string chunk(1 << 20, 'x');
  scene.program->resetPeak();
  const int64_t before = scene.program->statusKiB("VmRSS");
  std::vector<std::unique_ptr<RawClient>> clients;
  int refused = 0;
  for (int i = 0; i < kConnections; ++i) {
    auto c = scene.loggedIn();
    ASSERT_TRUE(c) << i;
    bool ok = c->sendRaw(header);
    for (uint32_t n = 0; ok && n + chunk.size() < kBody; n += static_cast<uint32_t>(chunk.size()))
      ok = c->sendRaw(chunk);
    refused += ok ? 0 : 1;
    clients.push_back(std::move(c));
  }
  // Every message but its last byte is in; what the program keeps of them
  // is what it holds now.
  int closed = 0;
  std::string which;
  for (auto& c : clients) {
    const bool gone = c->waitClosed(std::chrono::milliseconds(200));
    closed += gone ? 1 : 0;
    which += gone ? 'x' : '.';
  }
  const int64_t peak = scene.program->statusKiB("VmHWM");
  std::cerr << which << ": " << closed << " of " << kConnections << " connections closed (" << refused
            << " while sending); peak rise " << (peak - before) / kMiB << " MiB\n";
  // Equal messages: the oldest give way, five fit.
  EXPECT_EQ(which, "xxx.....");
  EXPECT_LT(peak - before, 300 * kMiB);
  EXPECT_TRUE(scene.home.logContains("unfinished messages exceed 256 MiB"));
  clients.clear();
  scene.expectUnharmed("unfinished messages");
}

// A connection that asks and never reads its replies is paused once 16 MiB
// wait for it; paused, it costs the program no CPU.
TEST(ClientNestingProcess, AConnectionPausedByBackPressureCostsNoCpu) {
  // A sanitized program takes minutes to answer the 250,000 requests that
  // make 16 MiB of replies, and its CPU time is no measure.
  if (kSanitized) GTEST_SKIP() << "CPU time of a sanitized program is no measure";
  Scene scene;
  ASSERT_TRUE(scene.started);
  auto stalled = scene.loggedIn(4096);
  ASSERT_TRUE(stalled);
  ParamMessage info;
  info.SetField(FIELD_MESSAGE, "0001");
  std::string burst;
  const std::string one = info.Serialize(0, -1);
  while (burst.size() < 64 * 1024) burst += one;
  // Requests until the program stops reading them: sending makes no
  // progress for a while.
  const int fd = stalled->fd();
  int64_t sent = 0;
  size_t at = 0;
  auto lastProgress = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor(
      [&] {
        const ssize_t n = ::send(fd, burst.data() + at, burst.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
          sent += n;
          at = (at + static_cast<size_t>(n)) % burst.size();
          lastProgress = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - lastProgress > std::chrono::milliseconds(500);
      },
      std::chrono::seconds(60)));
  // Measured over a window in which the program took none of the
  // connection's bytes (the ones the system holds for it stay put), so a
  // slow machine that was still working does not count.
  const auto unacknowledged = [fd] {
    int n = 0;
    return ::ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
  };
  double share = 1.0;
  for (int window = 0; window < 30; ++window) {
    const double cpuBefore = scene.program->cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    const int queuedBefore = unacknowledged();
    platform::runEventLoopFor(std::chrono::seconds(1));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    share = (scene.program->cpuSeconds() - cpuBefore) / wall;
    const int queued = unacknowledged();
    std::cerr << sent / 1024 << " KiB of requests sent, " << queued << " bytes unread by the program; CPU "
              << share * 100 << "%\n";
    if (queued > 0 && queued == queuedBefore) break;
  }
  EXPECT_LT(share, 0.05);
  stalled.reset();
  scene.expectUnharmed("paused connection");
}

}  // namespace
}  // namespace varnel::testing
