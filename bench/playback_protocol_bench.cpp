// Playback through the protocol against the playback engine called
// directly, in the same run and on the same week-long recording (seven
// daily recordings, one frame a second, cash-register receipts):
//
// 1. Frames by time: "0029" requests for random moments of the week from a
//    client on loopback (its own thread, blocking sockets, up to 256 requests
//    in flight), answered by the server (its main window in this process);
//    side by side with the engine's own locate and load (GetTimeFrameData
//    of a playback element on the same index) for the same moments.
//    Figure: requests per second each way and the ratio (target <= 1.5).
// 2. A text search over the whole week that finds nothing (so it reads
//    everything): "0026" -> "0024" through the protocol against SearchText
//    on an element of its own, five runs each way, alternating. Figure:
//    seconds each way and the ratio (target <= 1.10).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/ByteStrings.h"
#include "common/PackedDateTime.h"
#include "common/RegUtils.h"
#include "common/SecureHash.h"
#include "components/parammessage/ParamMessage.h"
#include "components/serverlogger/ServerLogger.h"
#include "components/varneldb/VarnelDB.h"
#include "flowrec/tests/RecordingBuilder.h"
#include "platform/EventLoop.h"
#include "platform/tests/FreeLoopbackPort.h"
#include "rewindle/Rewindle.h"
#include "server/process/ServerProcess.h"
#include "server/process/ServerSettings.h"
#include "server/service/MainForm.h"
#include "textfilter/VarnelTextFilter.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using varnel::ParamMessage;

constexpr int32_t kFirstDay = 46000;
constexpr int kDays = 7;
constexpr int kRequests = 200000;
constexpr int kInFlight = 256;
constexpr int16_t kSrcId = 5;
constexpr int kSearchRuns = 5;
const std::string kPassword = "bench-pass";

std::string receipt(int64_t i) {
  return "RECEIPT " + std::to_string(i) + "\r\nBREAD 1.20\r\nMILK 0.89\r\nCOFFEE 4.50\r\nTotal " +
         std::to_string(i % 97) + ".60 EUR\r\nCASH\r\n";
}

// A blocking client on loopback.
class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  bool ok() const { return ok_; }
  bool sendAll(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }
  bool next(ParamMessage& m) {
    for (;;) {
      size_t used = 0;
      if (m.ParseFront(std::string_view(buffer_).substr(offset_), used) == ParamMessage::kParsed) {
        offset_ += used;
        if (offset_ > (1 << 20)) {
          buffer_.erase(0, offset_);
          offset_ = 0;
        }
        return true;
      }
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  bool nextCode(ParamMessage& m, const std::string& code) {
    while (next(m)) {
      if (m.GetField(1, "") == code) return true;
    }
    return false;
  }
  bool login() {
    ParamMessage m;
    m.SetField(1, "0010");
    if (!sendAll(m.Serialize()) || !nextCode(m, "0011")) return false;
    const std::string proof = varnel::HashPassword(m.GetField(2, "") + varnel::HashPassword(kPassword));
    ParamMessage login;
    login.SetField(1, "0012");
    login.SetField(2, "varnel");
    login.SetField(3, proof);
    return sendAll(login.Serialize()) && nextCode(m, "0013");
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::string buffer_;
  size_t offset_ = 0;
};

std::string td(int32_t date, int32_t time) { return varnel::LongToChars(time) + varnel::LongToChars(date); }

}  // namespace

int main(int argc, char** argv) {
  const fs::path home = fs::temp_directory_path() / ("varnel-playbench-" + std::to_string(::getpid()));
  const fs::path rec = home / "rec";
  fs::create_directories(rec);
  ::setenv("VARNEL_HOME", home.c_str(), 1);
  ::setenv("VARNEL_REGISTRY", (home / "registry.hive").c_str(), 1);
  QCoreApplication app(argc, argv);

  // The week: one recording a day, one receipt a second.
  std::printf("writing a week of recording (%d days, one frame a second)...\n", kDays);
  int64_t frames = 0;
  {
    varnel::testing::RecordingBuilder w(rec.string() + "/", 2000, 500);
    for (int d = 0; d < kDays; ++d) {
      w.newFile(kFirstDay + d, 0);
      for (int s = 0; s < 86400; ++s)
        w.add(2, receipt(frames++), kFirstDay + d, s + 0.25, static_cast<uint8_t>(s % 101));
    }
  }

  const uint16_t port = varnel::testing::freeLoopbackPort();
  varnel::ServerLogger logger;
  varnel::VarnelTextFilter textFilter;
  varnel::RegUtils reg(home / "registry.hive");
  reg.Registry_Set(varnel::kRegistryRoot, "ListenPort", std::to_string(port));
  reg.Registry_Set(varnel::kRegistryRoot, "ListenAddress", "127.0.0.1");
  reg.Registry_Set(varnel::kRegistryRoot, "FallbackPassword", kPassword);
  reg.Registry_Set(varnel::kRegistryRoot, "DebugLevel", "10");
  const std::string key = std::string(varnel::kRegistryRoot) + "Src\\Cam1\\";
  reg.Registry_Set(key, "Address", "127.0.0.1");
  reg.Registry_Set(key, "Port", std::to_string(varnel::testing::freeLoopbackPort()));  // no camera: playback only
  reg.Registry_Set(key, "Url", "video.cgi");
  reg.Registry_Set(key, "DBPath", rec.string() + "/");
  reg.Registry_Set(key, "SrcID", std::to_string(kSrcId));
  reg.Registry_Set(key, "DoSave", "0");
  reg.Registry_Set(key, "DoMD", "0");
  varnel::ServerProcess process{logger, textFilter, reg};
  logger.SetFilePath((home / "server.log").string());
  auto form = std::make_unique<varnel::MainForm>(process);
  form->ServiceTimer_Timer();
  logger.SetLevel(10);

  // The same moments both ways.
  std::mt19937_64 random(12345);
  std::uniform_int_distribution<int64_t> anyMs(0, int64_t{kDays} * 86400000 - 1);
  std::vector<std::pair<int32_t, int32_t>> moments(kRequests);
  for (auto& [date, time] : moments) {
    const int64_t ms = anyMs(random);
    date = varnel::DateToYMD(kFirstDay + static_cast<double>(ms / 86400000));
    time = varnel::SecondsToHMSms(static_cast<double>(ms % 86400000) / 1000);
  }

  // --- through the protocol ---
  std::atomic<bool> done{false};
  std::atomic<bool> searchTurn{false};  // true: the protocol's search runs
  double protocolSeconds = 0;
  double protocolSearchSeconds = 0;
  int64_t replyBytes = 0;
  bool failed = false;
  std::thread client([&] {
    Client c(port);
    ParamMessage m;
    if (!c.ok() || !c.login()) {
      failed = true;
      done = true;
      return;
    }
    m.Clear();
    m.SetField(1, "0005");
    m.SetField(2, varnel::IntegerToChars(kSrcId));
    if (!c.sendAll(m.Serialize()) || !c.nextCode(m, "0006")) {
      failed = true;
      done = true;
      return;
    }
    const std::string track = m.GetField(100, "").substr(0, 2);
    const auto request = [&](size_t k) {
      ParamMessage r;
      r.SetField(1, "0029");
      r.SetField(2, td(moments[k].first, moments[k].second));
      r.SetField(3, varnel::LongToChars(0));
      r.SetField(5, track);
      return r.Serialize();
    };
    const auto t0 = Clock::now();
    size_t sent = 0;
    size_t got = 0;
    while (got < moments.size()) {
      std::string batch;
      // Topped up in batches, as a client asking for a stretch of frames would.
      if (sent - got <= kInFlight / 2) {
        while (sent < moments.size() && sent - got < kInFlight) batch += request(sent++);
      }
      if (!batch.empty() && !c.sendAll(batch)) break;
      if (!c.nextCode(m, "0030")) break;
      replyBytes += static_cast<int64_t>(m.GetField(2, "").size());
      ++got;
    }
    protocolSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (got != moments.size()) failed = true;
    // A text search over the whole week that finds nothing, a few times;
    // the engine's runs alternate with these (see below).
    for (int run = 0; run < kSearchRuns; ++run) {
      searchTurn.wait(false);
      m.Clear();
      m.SetField(1, "0026");
      m.SetField(2, td(varnel::DateToYMD(kFirstDay), 0));
      m.SetField(3, td(varnel::DateToYMD(kFirstDay + kDays), 0));
      m.SetField(5, track);
      m.SetField(10, "nowhere to be found");
      const auto s0 = Clock::now();
      if (!c.sendAll(m.Serialize()) || !c.nextCode(m, "0024")) failed = true;
      protocolSearchSeconds += std::chrono::duration<double>(Clock::now() - s0).count();
      if (varnel::CharsToLong(m.GetField(2, "").substr(0, 4)) != -1) failed = true;
      searchTurn = false;
      searchTurn.notify_all();
    }
    done = true;
  });
  // The engine's own element, on an index of its own over the same files.
  auto db = std::make_shared<varnel::VarnelDB>();
  db->Open(kSrcId, rec.string() + "/", 0, -1);
  varnel::Rewindle engine;
  engine.InitEngine(1, "bench");
  engine.Connect(db);
  bool searched = false;
  int32_t found = 0;
  engine.SearchComplete = [&](uint8_t, int16_t, int32_t date, int32_t, bool, const std::vector<int32_t>&) {
    found = date;
    searched = true;
  };

  // Frames through the protocol until the client is ready to search.
  double engineSearchSeconds = 0;
  for (int run = 0; run < kSearchRuns && !failed; ++run) {
    // The protocol's search (the first turn waits for the frames to end).
    searchTurn = true;
    searchTurn.notify_all();
    varnel::platform::runEventLoopUntil([&] { return !searchTurn.load() || done.load(); }, std::chrono::minutes(30));
    // The engine's.
    searched = false;
    const auto s0 = Clock::now();
    engine.SearchText(varnel::DateToYMD(kFirstDay), 0, varnel::DateToYMD(kFirstDay + kDays), 0, false,
                      "nowhere to be found", false);
    varnel::platform::runEventLoopUntil([&] { return searched; }, std::chrono::minutes(10));
    engineSearchSeconds += std::chrono::duration<double>(Clock::now() - s0).count();
  }
  varnel::platform::runEventLoopUntil([&] { return done.load(); }, std::chrono::minutes(30));
  client.join();
  if (failed) {
    std::printf("the protocol run failed\n");
    return 1;
  }

  // Frames by the engine directly, for the same moments.
  int64_t engineBytes = 0;
  const auto e0 = Clock::now();
  for (const auto& [date, time] : moments) {
    int32_t reference = 0;
    std::string data;
    uint8_t type = 0;
    engine.GetTimeFrameData(date, time, reference, data, type);
    engineBytes += static_cast<int64_t>(data.size());
  }
  const double engineSeconds = std::chrono::duration<double>(Clock::now() - e0).count();
  engine.ReleaseNGN();
  form.reset();

  std::printf("frames by time over %lld recorded frames, %d requests (%d in flight):\n", static_cast<long long>(frames),
              kRequests, kInFlight);
  std::printf("  protocol: %8.0f requests/s  (%.3f s, %lld bytes of frames)\n", kRequests / protocolSeconds,
              protocolSeconds, static_cast<long long>(replyBytes));
  std::printf("  engine:   %8.0f loads/s     (%.3f s, %lld bytes of frames)\n", kRequests / engineSeconds,
              engineSeconds, static_cast<long long>(engineBytes));
  std::printf("  ratio protocol/engine time: %.2f (target <= 1.5)\n", protocolSeconds / engineSeconds);
  std::printf("text search over the week, %d runs each way, alternating (no hit, %s):\n", kSearchRuns,
              found == -1 ? "nothing found" : "FOUND SOMETHING");
  std::printf("  protocol: %.3f s\n  engine:   %.3f s\n", protocolSearchSeconds, engineSearchSeconds);
  std::printf("  ratio protocol/engine: %.3f (target <= 1.10)\n", protocolSearchSeconds / engineSearchSeconds);
  std::error_code ec;
  fs::remove_all(home, ec);
  return replyBytes == engineBytes ? 0 : 2;
}
