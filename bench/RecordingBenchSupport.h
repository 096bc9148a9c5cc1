#pragma once

// Pieces shared by the recording benchmarks: real JPEG frames made with
// ffmpeg, fake cameras on loopback in a process of their own, the CPU time
// of other processes, and ffmpeg recording the same cameras with "-c copy"
// as the reference.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/fakecam/FakeCamera.h"

extern char** environ;

namespace varnel::bench {

namespace fs = std::filesystem;

// Starts a program found on PATH; its pid, or -1.
inline int spawn(const std::vector<std::string>& args, bool quiet = true, char** envp = environ) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (quiet) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// User and system CPU time of a process in clock ticks.
inline std::pair<int64_t, int64_t> procCpuSplit(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');
  if (close == std::string::npos) return {0, 0};
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  int64_t utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return {utime, stime};
}

// CPU time (user + system) of a process in clock ticks.
inline int64_t procCpuTicks(int pid) {
  const auto [user, system] = procCpuSplit(pid);
  return user + system;
}

inline double ticksToSeconds(int64_t ticks) {
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// CPU time (user + system) of this process in seconds.
inline double cpuSecondsSelf() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Blocks in the event loop for d (the platform's runEventLoopFor polls).
inline void runEventLoopFor(std::chrono::milliseconds d) {
  QEventLoop loop;
  QTimer::singleShot(d, &loop, &QEventLoop::quit);
  loop.exec();
}

// 16 frames of a 1280x720 test picture, about 50 KB each, made with ffmpeg;
// without ffmpeg, JPEG-like bodies of 50 KB and haveFfmpeg false.
inline std::vector<std::string> makeJpegFrames(const fs::path& scratch, bool& haveFfmpeg) {
  const fs::path dir = scratch / "jpg";
  fs::create_directories(dir);
  const int pid = spawn({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25",
                         "-frames:v", "16", "-q:v", "5", (dir / "f%02d.jpg").string()});
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  haveFfmpeg = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::vector<std::string> frames;
  for (int i = 1; i <= 16 && haveFfmpeg; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%02d.jpg", i);
    frames.push_back(slurp(dir / name));
  }
  if (!haveFfmpeg)
    for (uint32_t i = 0; i < 16; ++i) frames.push_back(tools::FakeCamera::makeImage(50000, i));
  return frames;
}

inline double meanSize(const std::vector<std::string>& frames) {
  double total = 0;
  for (const auto& f : frames) total += static_cast<double>(f.size());
  return frames.empty() ? 0 : total / static_cast<double>(frames.size());
}

// `count` streaming cameras at `fps`, serving the frames in a loop, in a
// forked process, so only the recorder's own work is counted. Fork before
// this process makes its Qt application.
class LoopbackCameras {
 public:
  LoopbackCameras(const std::vector<std::string>& frames, int count, int fps) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      serve(frames, count, fps, fds[1]);
    }
    ::close(fds[1]);
    for (int i = 0; i < count; ++i) {
      uint16_t port = 0;
      if (::read(fds[0], &port, sizeof port) != sizeof port) break;
      ports_.push_back(port);
    }
    ::close(fds[0]);
  }
  ~LoopbackCameras() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  LoopbackCameras(const LoopbackCameras&) = delete;
  LoopbackCameras& operator=(const LoopbackCameras&) = delete;

  const std::vector<uint16_t>& ports() const { return ports_; }

 private:
  [[noreturn]] static void serve(const std::vector<std::string>& frames, int count, int fps, int out) {
    int argc = 1;
    char arg0[] = "cameras";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    std::vector<std::unique_ptr<tools::FakeCamera>> cams;
    for (int i = 0; i < count; ++i) {
      auto cam = std::make_unique<tools::FakeCamera>();
      for (const auto& j : frames) cam->options.parts.push_back({"image/jpeg", j});
      cam->options.loop = true;
      cam->options.partIntervalMs = 1000 / fps;
      if (!cam->start()) ::_exit(1);
      const uint16_t port = cam->port();
      if (::write(out, &port, sizeof port) != sizeof port) ::_exit(1);
      cams.push_back(std::move(cam));
    }
    ::close(out);
    QCoreApplication::exec();
    ::_exit(0);
  }

  pid_t pid_ = -1;
  std::vector<uint16_t> ports_;
};

// What a recorder did over the measured window.
struct Figures {
  double framesPerSecond = 0;
  double mbPerSecond = 0;
  double cpuPer1000 = 0;
  double kernelPer1000 = 0;  // the kernel's share of cpuPer1000, where measured
  double lost = 0;
  double perSourceFps = 0;
};

// The recorder's figures as benchmark counters, with ffmpeg's beside them
// when it ran. A template so that programs without Google Benchmark can
// still use the rest of this header.
template <class State>
void reportFigures(State& state, const Figures& ours, const Figures& ref, bool haveFfmpeg) {
  state.counters["frames_per_s"] = ours.framesPerSecond;
  state.counters["MB_per_s"] = ours.mbPerSecond;
  state.counters["cpu_s_per_1000"] = ours.cpuPer1000;
  state.counters["frames_lost"] = ours.lost;
  state.counters["fps_per_source"] = ours.perSourceFps;
  if (haveFfmpeg) {
    state.counters["ffmpeg_frames_per_s"] = ref.framesPerSecond;
    state.counters["ffmpeg_cpu_s_per_1000"] = ref.cpuPer1000;
    state.counters["cpu_ratio_vs_ffmpeg"] = ref.cpuPer1000 > 0 ? ours.cpuPer1000 / ref.cpuPer1000 : 0;
  }
}

// ffmpeg recording the cameras with "-c copy", one process per camera,
// running while the recorder does and measured over the same window, so a
// busy machine weighs on both figures alike.
class FfmpegRun {
 public:
  FfmpegRun(const fs::path& dir, const std::vector<uint16_t>& ports, int n, int fps, double frameSize)
      : dir_(dir), n_(n), fps_(fps), frameSize_(frameSize) {
    fs::create_directories(dir_);
    for (int i = 0; i < n; ++i) {
      outs_.push_back(dir_ / ("cam" + std::to_string(i) + ".mjpeg"));
      pids_.push_back(spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i",
                             "http://127.0.0.1:" + std::to_string(ports[static_cast<size_t>(i)]) + "/video.cgi", "-c",
                             "copy", "-f", "mjpeg", outs_.back().string()}));
    }
  }
  ~FfmpegRun() {
    for (int pid : pids_) ::kill(pid, SIGTERM);
    for (int pid : pids_) ::waitpid(pid, nullptr, 0);
    fs::remove_all(dir_);
  }
  FfmpegRun(const FfmpegRun&) = delete;
  FfmpegRun& operator=(const FfmpegRun&) = delete;

  void begin() {
    totals(ticks0_, bytes0_);
    t0_ = std::chrono::steady_clock::now();
  }
  Figures end() {
    int64_t ticks1 = 0, bytes1 = 0;
    totals(ticks1, bytes1);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
    Figures fig;
    const double frames = static_cast<double>(bytes1 - bytes0_) / frameSize_;
    fig.framesPerSecond = frames / secs;
    fig.mbPerSecond = static_cast<double>(bytes1 - bytes0_) / 1048576.0 / secs;
    fig.cpuPer1000 = frames > 0 ? ticksToSeconds(ticks1 - ticks0_) * 1000.0 / frames : 0;
    fig.lost = static_cast<double>(n_) * fps_ * secs - frames;
    fig.perSourceFps = frames / secs / n_;
    return fig;
  }

 private:
  void totals(int64_t& ticks, int64_t& bytes) const {
    ticks = bytes = 0;
    for (size_t i = 0; i < pids_.size(); ++i) {
      ticks += procCpuTicks(pids_[i]);
      std::error_code ec;
      const auto size = fs::file_size(outs_[i], ec);
      bytes += ec ? 0 : static_cast<int64_t>(size);
    }
  }

  fs::path dir_;
  int n_;
  int fps_;
  double frameSize_;
  std::vector<int> pids_;
  std::vector<fs::path> outs_;
  int64_t ticks0_ = 0;
  int64_t bytes0_ = 0;
  std::chrono::steady_clock::time_point t0_;
};

}  // namespace varnel::bench
