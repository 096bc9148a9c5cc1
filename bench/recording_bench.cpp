// Recording throughput on one core: N stream engines fed by fake cameras on
// loopback at 25 frames/s each, saved by the host's 100 ms saver with fast
// pre-allocation on (the service's default), against ffmpeg recording the
// same streams with "-c copy" into files at the same time. Reports frames
// saved per second, MB written per second, CPU seconds per 1000 frames and
// frames lost, for both, and the CPU ratio. A second benchmark measures the
// saver alone, fed directly with the same frames.
//
// The cameras run in a child process, so only the recorder's own work is
// counted. Real JPEG frames (about 50 KB) are made with ffmpeg at start.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/CameraBenchMain.h"
#include "bench/RecordingBenchSupport.h"
#include "components/recordformat/FrameDataType.h"
#include "components/varnelbase/VarnelFrame.h"
#include "flowrec/Flowrec.h"
#include "flowrec/FrameSaver.h"
#include "flowrec/RecordingFiles.h"
#include "platform/Timer.h"
#include "tools/fakecam/FakeCamera.h"

namespace {

namespace fs = std::filesystem;
using varnel::Flowrec;
using varnel::FrameSaver;
using varnel::RecordingFiles;
using varnel::VarnelFrame;
using varnel::bench::cpuSecondsSelf;
using varnel::bench::runEventLoopFor;

constexpr int kMaxCameras = 64;
constexpr int kFps = 25;
constexpr auto kWarmup = std::chrono::milliseconds(1500);
constexpr auto kWindow = std::chrono::milliseconds(6000);

varnel::bench::CameraRig g_rig;

double kernelSecondsSelf() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) / 1e6;
}

using varnel::bench::Figures;

// ffmpeg on the same cameras, measured over the recorder's window.
class FfmpegRun : public varnel::bench::FfmpegRun {
 public:
  explicit FfmpegRun(int n)
      : varnel::bench::FfmpegRun(g_rig.scratch / ("ff" + std::to_string(n)), g_rig.ports, n, kFps,
                                 varnel::bench::meanSize(g_rig.jpegs)) {}
};

// The recorder's figures over the window; a reference run given is measured
// over the same window.
Figures measureRecorder(int n, bool save = true, FfmpegRun* reference = nullptr, Figures* referenceFigures = nullptr) {
  const fs::path dir = g_rig.scratch / ("rec" + std::to_string(n));
  fs::create_directories(dir);
  std::vector<std::unique_ptr<Flowrec>> recs;
  int64_t reportedLost = 0;
  for (int i = 0; i < n; ++i) {
    auto rec = std::make_unique<Flowrec>();
    std::map<std::string, std::string> reg{{"Address", "127.0.0.1"},
                                           {"Port", std::to_string(g_rig.ports[static_cast<size_t>(i)])},
                                           {"Url", "video.cgi"},
                                           {"DoSave", save ? "1" : "0"},
                                           {"SaveInterval", "10"},
                                           {"FileLimitValue", "256"},
                                           {"DBPath", (dir / ("cam" + std::to_string(i))).string() + "/"}};
    rec->registryRead = [reg](const std::string&, const std::string& name, const std::string& def) {
      const auto it = reg.find(name);
      return it == reg.end() ? def : it->second;
    };
    rec->registryWrite = [](const std::string&, const std::string&, const std::string&) {};
    rec->DebugEvent = [&reportedLost](uint8_t level, const std::string& text) {
      if (level == 4 && text.size() > 13 && text.compare(text.size() - 13, 13, " frames lost.") == 0)
        reportedLost += std::stoll(text);
    };
    rec->UseFastPreallocation(true);
    rec->InitEngineFromReg("Cam" + std::to_string(i), "Software\\Brenvik\\Varnel2\\");
    rec->PrepareEngine();
    rec->Connect();
    recs.push_back(std::move(rec));
  }
  int64_t saved = 0;
  varnel::platform::Timer saver;
  saver.setInterval(100);
  saver.onTimer = [&] {
    for (auto& r : recs) {
      const int32_t k = r->ForcedSave();
      if (k > 0) saved += k;
    }
  };
  saver.setEnabled(true);
  runEventLoopFor(kWarmup);

  const auto snapshot = [&](int64_t& frames, int64_t& queued, int64_t& bytes) {
    frames = queued = bytes = 0;
    for (auto& r : recs) {
      frames += std::max(r->frameNumber(), 0);
      queued += r->FramesBuffered();
      bytes += r->recordingFiles().binPosition();
    }
  };
  int64_t f0, q0, b0, f1, q1, b1;
  snapshot(f0, q0, b0);
  const int64_t s0 = saved;
  const int64_t l0 = reportedLost;
  if (reference != nullptr) reference->begin();
  const double cpu0 = cpuSecondsSelf();
  const double kernel0 = kernelSecondsSelf();
  const auto t0 = std::chrono::steady_clock::now();
  runEventLoopFor(kWindow);
  const double cpu1 = cpuSecondsSelf();
  const double kernel1 = kernelSecondsSelf();
  if (reference != nullptr) *referenceFigures = reference->end();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  snapshot(f1, q1, b1);
  saver.setEnabled(false);
  const int64_t savedInWindow = saved - s0;
  Figures fig;
  if (!save) {
    // Receiving only: the cost of the camera input and frame pipeline per frame.
    fig.perSourceFps = static_cast<double>(f1 - f0) / secs / n;
    fig.cpuPer1000 = f1 > f0 ? (cpu1 - cpu0) * 1000.0 / static_cast<double>(f1 - f0) : 0;
    fig.kernelPer1000 = f1 > f0 ? (kernel1 - kernel0) * 1000.0 / static_cast<double>(f1 - f0) : 0;
    for (auto& r : recs) r->ReleaseNGN();
    recs.clear();
    fs::remove_all(dir);
    return fig;
  }
  fig.framesPerSecond = static_cast<double>(savedInWindow) / secs;
  fig.mbPerSecond = static_cast<double>(b1 - b0) / 1048576.0 / secs;
  fig.cpuPer1000 = savedInWindow > 0 ? (cpu1 - cpu0) * 1000.0 / static_cast<double>(savedInWindow) : 0;
  fig.lost = static_cast<double>((f1 - f0) - savedInWindow - (q1 - q0)) + static_cast<double>(reportedLost - l0);
  fig.perSourceFps = static_cast<double>(f1 - f0) / secs / n;
  for (auto& r : recs) r->ReleaseNGN();
  recs.clear();
  fs::remove_all(dir);
  return fig;
}

void BM_RecordCamerasOnLoopback(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Figures ours, ref;
  for (auto _ : state) {
    std::unique_ptr<FfmpegRun> ffmpeg;
    if (g_rig.haveFfmpeg) ffmpeg = std::make_unique<FfmpegRun>(n);
    ours = measureRecorder(n, true, ffmpeg.get(), &ref);
    state.SetIterationTime(std::chrono::duration<double>(kWindow).count());
  }
  varnel::bench::reportFigures(state, ours, ref, g_rig.haveFfmpeg);
}
BENCHMARK(BM_RecordCamerasOnLoopback)
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The same engines with saving off: what receiving and the frame pipeline
// cost, so the saving share of the figure above can be told apart. Eight
// sources are light enough to run under callgrind for instructions per frame.
void BM_ReceiveOnly(benchmark::State& state) {
  Figures fig;
  for (auto _ : state) {
    fig = measureRecorder(static_cast<int>(state.range(0)), false);
    state.SetIterationTime(std::chrono::duration<double>(kWindow).count());
  }
  state.counters["cpu_s_per_1000"] = fig.cpuPer1000;
  state.counters["kernel_cpu_s_per_1000"] = fig.kernelPer1000;
  state.counters["fps_per_source"] = fig.perSourceFps;
}
BENCHMARK(BM_ReceiveOnly)->Arg(8)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The saver alone: N engines' queues filled with the same frames, one save
// call per engine per 100 ms of recording (2 or 3 frames each at 25/s).
void BM_SaverOnly(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const fs::path dir = g_rig.scratch / ("saver" + std::to_string(n));
  auto clock = std::make_shared<varnel::platform::ManualClock>(varnel::platform::LocalDateTime{46000, 36000.0});
  struct Engine {
    explicit Engine(std::shared_ptr<varnel::platform::ManualClock> c) : files(c), saver(c) {}
    RecordingFiles files;
    FrameSaver saver;
    FrameSaver::FrameQueue queue;
  };
  std::vector<std::unique_ptr<Engine>> engines;
  for (int i = 0; i < n; ++i) {
    auto e = std::make_unique<Engine>(clock);
    e->files.setDBPath((dir / ("cam" + std::to_string(i))).string() + "/");
    e->files.setFileLimitValue(1999);
    e->files.CreateNewDBFile(-1);
    engines.push_back(std::move(e));
  }
  int64_t frames = 0, bytes = 0, tick = 0;
  size_t next = 0;
  for (auto _ : state) {
    clock->advanceMilliseconds(100);
    const int perEngine = (tick++ % 2 == 0) ? 2 : 3;
    // Making the frames (a copy of each picture) is the camera side's work.
    state.PauseTiming();
    for (auto& e : engines) {
      for (int k = 0; k < perEngine; ++k) {
        auto f = std::make_shared<VarnelFrame>();
        const auto& jpeg = g_rig.jpegs[next++ % g_rig.jpegs.size()];
        f->setData(varnel::FrameDataType::kJpegImage, jpeg);
        const auto now = clock->now();
        f->setDate(now.day);
        f->setTime(now.seconds);
        e->queue.add(std::move(f));
        bytes += static_cast<int64_t>(jpeg.size());
      }
    }
    state.ResumeTiming();
    for (auto& e : engines) frames += e->saver.SaveFrame(e->files, e->queue, 1, 10);
    if (engines[0]->files.binPosition() > 200 * 1048576) {
      state.PauseTiming();  // keep the disk use bounded
      for (auto& e : engines) e->files.CreateNewDBFile(-1);
      fs::remove_all(dir);
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(frames);
  state.SetBytesProcessed(bytes);
  state.counters["cpu_s_per_1000"] = benchmark::Counter(static_cast<double>(frames) / 1000.0,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  engines.clear();
  fs::remove_all(dir);
}
BENCHMARK(BM_SaverOnly)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return varnel::bench::runCameraBenchmarks(argc, argv, "recording-bench", kMaxCameras, kFps, g_rig);
}
