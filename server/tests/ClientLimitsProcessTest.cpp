// What clients may take of the running program: connection slots while a
// flood comes in, descriptors beside recording, password guesses, tracks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/ByteStrings.h"
#include "common/PackedDateTime.h"
#include "common/SecureHash.h"
#include "flowrec/tests/RecordingBuilder.h"
#include "platform/tests/SanitizedBuild.h"
#include "server/process/DescriptorLimit.h"
#include "server/tests/ProgramTestSupport.h"

namespace varnel::testing {
namespace {

using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

// A blocking client of its own thread (the test's event loop is not
// thread-safe): whole messages in, whole messages out.
class ThreadClient {
 public:
  explicit ThreadClient(uint16_t port, const char* from = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from != nullptr) bindSourceAddress(fd_, from);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~ThreadClient() {
    if (fd_ < 0) return;
    const linger l{1, 0};  // reset: thousands of these leave no TIME_WAIT behind
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
  }
  ThreadClient(const ThreadClient&) = delete;
  ThreadClient& operator=(const ThreadClient&) = delete;

  bool connected() const { return connected_; }
  bool send(const ParamMessage& m) {
    const std::string bytes = m.Serialize(0, -1);
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  bool next(ParamMessage& m, milliseconds wait = milliseconds(10000)) {
    const auto until = Steady::now() + wait;
    for (;;) {
      size_t used = 0;
      if (m.ParseFront(buffer_, used) == ParamMessage::kParsed) {
        buffer_.erase(0, used);
        return true;
      }
      const auto left = std::chrono::duration_cast<milliseconds>(until - Steady::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

// "0010" at once, then "0012" a round trip after the key arrived, as a
// client 200 ms away sends it: 1 logged in, 0 refused, -1 the exchange failed.
int loginWithRoundTrip(uint16_t port, const std::string& user, const std::string& storedHash, milliseconds roundTrip,
                       const char* from = nullptr) {
  ThreadClient c(port, from);
  if (!c.connected()) return -1;
  ParamMessage m;
  m.SetField(FIELD_MESSAGE, "0010");
  if (!c.send(m)) return -1;
  if (!c.next(m) || m.GetField(FIELD_MESSAGE, "") != "0011") return -1;
  const std::string key = m.GetField(2, "");
  if (roundTrip.count() > 0) std::this_thread::sleep_for(roundTrip);  // the distance to the client, not a wait
  ParamMessage login;
  login.SetField(FIELD_MESSAGE, "0012");
  login.SetField(2, user);
  login.SetField(3, HashPassword(key + storedHash));
  if (!c.send(login)) return -1;
  if (!c.next(m) || m.GetField(FIELD_MESSAGE, "") != "0013") return -1;
  return m.GetField(4, "") == std::string(1, '\x01') ? 1 : 0;
}

// Connections that never send a byte, opened at a steady rate from a few
// threads, each closed (reset) once a few hundred newer ones stand.
class ConnectFlood {
 public:
  ConnectFlood(uint16_t port, int perSecond, int threads = 4) {
    for (int t = 0; t < threads; ++t) {
      threads_.emplace_back([this, port, perSecond, threads] { run(port, perSecond / threads); });
    }
  }
  ~ConnectFlood() { stop(); }
  ConnectFlood(const ConnectFlood&) = delete;
  ConnectFlood& operator=(const ConnectFlood&) = delete;

  void stop() {
    stop_ = true;
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  int64_t opened() const { return opened_; }

 private:
  void run(uint16_t port, int perSecond) {
    constexpr size_t kHeld = 300;
    std::vector<int> held;
    size_t oldest = 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / std::max(perSecond, 1));
    auto due = Steady::now();
    const auto reset = [](int fd) {
      const linger l{1, 0};  // no TIME_WAIT left behind
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      ::close(fd);
    };
    while (!stop_) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd >= 0) {
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ++opened_;
        if (held.size() < kHeld) {
          held.push_back(fd);
        } else {
          reset(held[oldest]);
          held[oldest] = fd;
          oldest = (oldest + 1) % kHeld;
        }
      }
      due += interval;
      // Behind the rate: no catching up in a burst.
      if (Steady::now() > due + milliseconds(50)) due = Steady::now();
      std::this_thread::sleep_until(due);
    }
    for (const int fd : held) reset(fd);
  }

  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> opened_{0};
};

// At a descriptor limit of 256 the program keeps at most 128 clients, so
// 3,000 connects a second replace a silent connection within about 40 ms:
// an honest client 200 ms away, which asked for a session and answers a
// round trip later, still logs in, because every silent connection gives
// way first.
TEST(ClientLimitsProcess, LoginsWithARoundTripSucceedBesideAConnectFlood) {
  // A sanitized program accepts too slowly for the flood to reach its
  // connection cap: logins would fail in the kernel's backlog, not by eviction.
  if (testing::kSanitizedBuild) GTEST_SKIP() << "a sanitized program cannot take 3,000 connects a second";
  ServerHome home;
  home.set("", "FallbackPassword", "trip-pass");
  const uint16_t port = listenPort(home);
  Program program(home, 256);
  auto first = connectWhenUp(port);
  ASSERT_TRUE(first && first->connected());
  first.reset();

  ConnectFlood flood(port, 3000);
  ASSERT_TRUE(waitFor([&] { return flood.opened() > 600; }));
  constexpr int kClients = 5;
  constexpr int kLoginsEach = 20;
  std::atomic<int> ok{0};
  std::atomic<int> failed{0};
  const auto floodStart = flood.opened();
  const auto start = Steady::now();
  std::vector<std::thread> clients;
  for (int k = 0; k < kClients; ++k) {
    clients.emplace_back([&] {
      for (int i = 0; i < kLoginsEach; ++i) {
        (loginWithRoundTrip(port, "varnel", HashPassword("trip-pass"), milliseconds(200)) == 1 ? ok : failed)++;
      }
    });
  }
  for (auto& t : clients) t.join();
  const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
  const auto rate = static_cast<double>(flood.opened() - floodStart) / seconds;
  flood.stop();
  std::cerr << ok << " of " << kClients * kLoginsEach << " logins beside " << static_cast<int>(rate) << " connects/s\n";
  EXPECT_GE(ok, kClients * kLoginsEach * 99 / 100);
  RawClient after(port);
  EXPECT_EQ(loginAs(after, "varnel", HashPassword("trip-pass")), 1);
  EXPECT_EQ(program.stop(), 0);
  EXPECT_TRUE(home.logContains("closed before login to make room."));
}

// Eight connections at a time guess the password from one address for
// four seconds (at most 1,600 guesses), every tenth guess right: only a few guesses are ever
// checked (the rest wait their turn or are refused unchecked), one count
// line is logged, and the same user logs in from another address at once.
TEST(ClientLimitsProcess, PasswordGuessesFromOneAddressAreSlowedNotTheUserElsewhere) {
  ServerHome home;
  home.set("", "FallbackPassword", "guess-pass");
  const uint16_t port = listenPort(home);
  Program program(home);
  auto first = connectWhenUp(port);
  ASSERT_TRUE(first && first->connected());
  first.reset();

  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::atomic<int> accepted{0};
  std::vector<std::thread> guessers;
  for (int t = 0; t < 8; ++t) {
    guessers.emplace_back([&, t] {
      for (int k = 0; !stop && k < 200; ++k) {
        const bool right = (k * 8 + t) % 10 == 9;
        const int r = loginWithRoundTrip(
            port, "varnel", HashPassword(right ? "guess-pass" : "wrong-" + std::to_string(k)), milliseconds(0));
        if (r >= 0) ++answered;
        if (r == 1) ++accepted;
      }
    });
  }
  const auto start = Steady::now();
  ASSERT_TRUE(waitFor([&] { return answered > 20; }));
  // The user elsewhere, during the guessing.
  const auto before = Steady::now();
  EXPECT_EQ(loginWithRoundTrip(port, "varnel", HashPassword("guess-pass"), milliseconds(0), "127.0.0.2"), 1);
  const auto elsewhereMs = std::chrono::duration_cast<milliseconds>(Steady::now() - before).count();
  std::this_thread::sleep_until(start + std::chrono::seconds(4));  // the attack's length, not a wait for the server
  stop = true;
  for (auto& t : guessers) t.join();
  std::cerr << answered << " guesses answered, " << accepted << " right ones let in, elsewhere in " << elsewhereMs
            << " ms\n";
  // Five free, then turns of 250, 500, 1000 and 2000 ms: 9 checked, a few
  // more for the timing of the edges.
  EXPECT_LE(accepted, 12);
  EXPECT_LT(elsewhereMs, 1000);
  int lines = 0;
  for (const auto& l : home.logLines()) lines += l.find("Login refused") != std::string::npos ? 1 : 0;
  EXPECT_EQ(lines, 1);
  EXPECT_TRUE(home.logContains("Login refused 1 times from 127.0.0.1."));
  EXPECT_EQ(program.stop(), 0);
}

// Runs the loop until the source has recorded more than `frames` frames.
// The recordings are read a few times a second only: reading them takes
// long enough (most of all in a sanitized build) to starve the cameras
// that this process serves.
bool recordedMoreThan(const ServerHome& home, const std::string& source, int frames) {
  auto next = Steady::now();
  return waitFor([&] {
    if (Steady::now() < next) return false;
    next = Steady::now() + milliseconds(250);
    return home.framesRecorded(source) > frames;
  });
}

// At a descriptor limit of 256: eight cameras recording, a viewer playing
// every source at its live end and a hundred file tracks (two descriptors
// each when open), and 2,000 idle connections. Playback's files count in
// the clients' share: no camera loses a frame, nothing logs "Too many open
// files", logins and live-end answers keep working.
TEST(ClientLimitsProcess, PlaybackFilesAndAFloodLeaveRecordingItsDescriptors) {
  if (raiseDescriptorLimit() < 2500) GTEST_SKIP() << "this process may not open 2,500 descriptors";
  // The eight cameras are served by this process's loop, which a sanitized
  // build runs too slowly beside the flood and the recording reads: they
  // stall, and the program rightly times them out.
  if (testing::kSanitizedBuild) GTEST_SKIP() << "a sanitized test process cannot serve eight cameras in time";
  constexpr int kCameras = 8;
  const auto images = makeImages(8, 20000);
  std::vector<std::unique_ptr<tools::FakeCamera>> cameras;
  ServerHome home;
  for (int k = 1; k <= kCameras; ++k) {
    cameras.push_back(std::make_unique<tools::FakeCamera>());
    ASSERT_TRUE(cameras.back()->start(0));
    serveImages(*cameras.back(), images, true, 40);
    home.addCamera("Cam" + std::to_string(k), cameras.back()->port(), static_cast<int>(2 + k));
  }
  home.set("", "FallbackPassword", kPlaybackPassword);
  const std::string archive = home.path() + "/archive";
  std::filesystem::create_directories(archive);
  home.set("", "ArchPath", archive + "/");
  std::string code;
  {
    RecordingBuilder rec(archive + "/", 100, 50);
    rec.newFile(46000, 36000);
    for (int i = 0; i < 50; ++i) rec.add(1, images[static_cast<size_t>(i) % images.size()], 46000, 36000 + i * 0.1);
  }
  for (const auto& e : std::filesystem::directory_iterator(archive)) {
    if (e.path().extension() == ".id2") code = "ARC\\\\" + e.path().stem().string();
  }
  ASSERT_FALSE(code.empty());
  const uint16_t port = listenPort(home);
  Program program(home, 256);
  auto first = connectWhenUp(port);
  ASSERT_TRUE(first && first->connected());
  first.reset();
  for (int k = 1; k <= kCameras; ++k) {
    ASSERT_TRUE(recordedMoreThan(home, "Cam" + std::to_string(k), 5)) << k;
  }

  Descriptors flood;
  for (int i = 0; i < 2000; ++i) {
    const int fd = silentConnection(port);
    ASSERT_GE(fd, 0) << i;
    flood.fds.push_back(fd);
  }
  PlaybackClient owner(port);
  ASSERT_TRUE(owner.loggedIn);
  std::string ids;
  for (int k = 1; k <= kCameras; ++k) ids += IntegerToChars(static_cast<int16_t>(2 + k));
  const ParamMessage reply = owner.openPlayer(ids, std::vector<std::string>(100 - kCameras, code));
  ASSERT_EQ(CharsToInteger(reply.GetField(5, "")), 100);
  // Every file track shows its recording's frame: each opens its files.
  ParamMessage m;
  m.SetField(FIELD_MESSAGE, "0007");
  m.SetField(2, td(20251209, 100000500));
  ASSERT_TRUE(owner.send(m));
  // The sources at their live end, again and again, beside more idle
  // connections and logins.
  int answers = 0;
  int empty = 0;
  for (int round = 0; round < 10; ++round) {
    for (int k = 1; k <= kCameras; ++k) {
      ParamMessage request;
      request.SetField(FIELD_MESSAGE, "0029");
      const platform::LocalDateTime now = platform::Clock::system()->now();
      request.SetField(2, td(DateToYMD(now.day), SecondsToHMSms(now.seconds)));
      request.SetField(FIELD_NGN_ID, IntegerToChars(trackId(reply, k)));
      ParamMessage answer;
      ASSERT_TRUE(owner.send(request));
      ASSERT_TRUE(owner.nextCode(answer, "0030"));
      ++answers;
      empty += answer.GetField(2, "").empty() ? 1 : 0;
    }
    for (int i = 0; i < 50; ++i) {
      const int fd = silentConnection(port);
      if (fd >= 0) flood.fds.push_back(fd);
    }
    RawClient login(port);
    EXPECT_EQ(loginAs(login, "varnel", HashPassword(kPlaybackPassword)), 1) << round;
  }
  std::cerr << empty << " of " << answers << " live-end answers empty\n";
  EXPECT_EQ(empty, 0);
  const int recorded = home.framesRecorded("Cam1");
  const bool goesOn = recordedMoreThan(home, "Cam1", recorded + 25);
  if (!goesOn) {
    const auto lines = home.logLines();
    for (const auto& l : lines) {
      if (l.find("UpdateDBID2Data") == std::string::npos && l.find("ConnectionRequest") == std::string::npos)
        std::cerr << l << "\n";
    }
  }
  ASSERT_TRUE(goesOn);
  for (const int fd : flood.fds) ::close(fd);
  flood.fds.clear();
  EXPECT_EQ(program.stop(), 0);
  EXPECT_FALSE(home.logContains("Too many open files"));
  for (int k = 1; k <= kCameras; ++k) expectNoFrameLost(home, images, "Cam" + std::to_string(k));
}

}  // namespace
}  // namespace varnel::testing
