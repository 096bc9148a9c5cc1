// The recording server as a process: Varnel2Srv -service recording N fake
// cameras on loopback at 25 frames/s (real JPEG frames of about 50 KB),
// against ffmpeg recording the same cameras with "-c copy" over the same
// window. Reports frames saved per second, CPU seconds per 1000 frames and
// frames lost for both, and the CPU ratio. The cameras run in a process of
// their own; the server's figure is its whole process (every thread).

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/CameraBenchMain.h"
#include "bench/RecordingBenchSupport.h"
#include "common/RegUtils.h"
#include "platform/tests/FreeLoopbackPort.h"

namespace {

namespace fs = std::filesystem;
using varnel::bench::Figures;
using varnel::bench::runEventLoopFor;

constexpr int kMaxCameras = 64;
constexpr int kFps = 25;
constexpr auto kWarmup = std::chrono::milliseconds(2000);
constexpr auto kWindow = std::chrono::milliseconds(8000);
const std::string kRoot = "Software\\Brenvik\\Varnel2\\";

varnel::bench::CameraRig g_rig;

// Frames saved so far by camera i: per recording, the end frame of its last
// segment plus one.
int64_t framesOfCamera(const fs::path& folder, int i) {
  int64_t total = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder / ("cam" + std::to_string(i)), ec)) {
    if (e.path().extension() != ".id2") continue;
    const std::string id2 = varnel::bench::slurp(e.path());
    if (id2.size() < 28) continue;
    const size_t last = (id2.size() / 28 - 1) * 28;
    int32_t endFrame = 0;
    std::memcpy(&endFrame, id2.data() + last + 16, 4);
    total += endFrame + 1;
  }
  return total;
}

int64_t framesSaved(const fs::path& folder, int n) {
  int64_t total = 0;
  for (int i = 0; i < n; ++i) total += framesOfCamera(folder, i);
  return total;
}

// Frames the server's engines reported lost ("N frames lost." lines).
int64_t framesReportedLost(const fs::path& log) {
  const std::string text = varnel::bench::slurp(log);
  int64_t lost = 0;
  for (size_t p = text.find(" frames lost."); p != std::string::npos; p = text.find(" frames lost.", p + 1)) {
    size_t q = p;
    while (q > 0 && std::isdigit(static_cast<unsigned char>(text[q - 1]))) --q;
    if (q < p) lost += std::stoll(text.substr(q, p - q));
  }
  return lost;
}

class ServerRun {
 public:
  explicit ServerRun(int n) : home_(g_rig.scratch / ("home" + std::to_string(n))) {
    fs::create_directories(home_);
    varnel::RegUtils reg(home_ / "registry.hive");
    reg.Registry_Set(kRoot, "DebugLevel", "4");
    reg.Registry_Set(kRoot, "ListenAddress", "127.0.0.1");
    reg.Registry_Set(kRoot, "ListenPort", std::to_string(varnel::testing::freeLoopbackPort()));
    for (int i = 0; i < n; ++i) {
      const std::string key = kRoot + "Src\\Cam" + (i < 10 ? "0" : "") + std::to_string(i);
      reg.Registry_Set(key, "Address", "127.0.0.1");
      reg.Registry_Set(key, "Port", std::to_string(g_rig.ports[static_cast<size_t>(i)]));
      reg.Registry_Set(key, "Url", "/video.cgi HTTP/1.0");
      reg.Registry_Set(key, "DBPath", (data() / ("cam" + std::to_string(i))).string());
      reg.Registry_Set(key, "SrcID", std::to_string(i + 1));
      reg.Registry_Set(key, "DoSave", "1");
      reg.Registry_Set(key, "DoMD", "0");
      reg.Registry_Set(key, "SaveInterval", "10");
      reg.Registry_Set(key, "FileLimitValue", "256");
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string var = *e;
      if (var.rfind("VARNEL_", 0) != 0 && var.rfind("NOTIFY_SOCKET=", 0) != 0) env.push_back(var);
    }
    env.push_back("VARNEL_HOME=" + home_.string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = varnel::bench::spawn({VARNEL2SRV_PATH, "-service"}, true, envp.data());
  }
  ~ServerRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(home_);
  }
  ServerRun(const ServerRun&) = delete;
  ServerRun& operator=(const ServerRun&) = delete;

  int pid() const { return pid_; }
  fs::path data() const { return home_ / "Data"; }
  fs::path log() const { return home_ / "Varnel2Srv.log"; }

 private:
  fs::path home_;
  int pid_ = -1;
};

Figures measureServer(int n, varnel::bench::FfmpegRun* reference, Figures* referenceFigures) {
  ServerRun server(n);
  // Every source has started a recording, then the warm-up.
  for (int waited = 0; waited < 200; ++waited) {
    int started = 0;
    for (int i = 0; i < n; ++i) started += framesOfCamera(server.data(), i) > 0 ? 1 : 0;
    if (started == n) break;
    runEventLoopFor(std::chrono::milliseconds(100));
  }
  runEventLoopFor(kWarmup);
  const int64_t f0 = framesSaved(server.data(), n);
  const int64_t l0 = framesReportedLost(server.log());
  const int64_t t0 = varnel::bench::procCpuTicks(server.pid());
  if (reference != nullptr) reference->begin();
  const auto start = std::chrono::steady_clock::now();
  runEventLoopFor(kWindow);
  const int64_t t1 = varnel::bench::procCpuTicks(server.pid());
  if (reference != nullptr) *referenceFigures = reference->end();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int64_t f1 = framesSaved(server.data(), n);
  const int64_t l1 = framesReportedLost(server.log());
  Figures fig;
  const auto saved = static_cast<double>(f1 - f0);
  fig.framesPerSecond = saved / secs;
  fig.mbPerSecond = saved * varnel::bench::meanSize(g_rig.jpegs) / 1048576.0 / secs;
  fig.cpuPer1000 = saved > 0 ? varnel::bench::ticksToSeconds(t1 - t0) * 1000.0 / saved : 0;
  // Frames its engines dropped from a full queue. (Saved against offered in
  // the window swings by a saver pass either way: see fps_per_source.)
  fig.lost = static_cast<double>(l1 - l0);
  fig.perSourceFps = saved / secs / n;
  return fig;
}

void BM_ServerRecordsCameras(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Figures ours, ref;
  for (auto _ : state) {
    std::unique_ptr<varnel::bench::FfmpegRun> ffmpeg;
    if (g_rig.haveFfmpeg)
      ffmpeg = std::make_unique<varnel::bench::FfmpegRun>(g_rig.scratch / ("ff" + std::to_string(n)), g_rig.ports, n,
                                                          kFps, varnel::bench::meanSize(g_rig.jpegs));
    ours = measureServer(n, ffmpeg.get(), &ref);
    state.SetIterationTime(std::chrono::duration<double>(kWindow).count());
  }
  varnel::bench::reportFigures(state, ours, ref, g_rig.haveFfmpeg);
  if (g_rig.haveFfmpeg) state.counters["ffmpeg_frames_lost"] = ref.lost;
}
BENCHMARK(BM_ServerRecordsCameras)->Arg(kMaxCameras)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  return varnel::bench::runCameraBenchmarks(argc, argv, "server-recording-bench", kMaxCameras, kFps, g_rig);
}
