#pragma once

// The main of the benchmarks that record loopback cameras.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/RecordingBenchSupport.h"

namespace varnel::bench {

// What the camera benchmarks run on: a scratch folder, the frames and the
// ports of the loopback cameras serving them.
struct CameraRig {
  fs::path scratch;
  std::vector<std::string> jpegs;
  bool haveFfmpeg = false;
  std::vector<uint16_t> ports;
};

// The camera benchmarks' main: sets rig up (the cameras in a process of
// their own, forked before this one makes its Qt application), runs the
// benchmarks once every camera is up, then removes the scratch folder and
// says what the frames were.
inline int runCameraBenchmarks(int argc, char** argv, const std::string& name, int cameras, int fps, CameraRig& rig) {
  std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  rig.scratch = pattern;
  rig.jpegs = makeJpegFrames(rig.scratch, rig.haveFfmpeg);
  auto cams = std::make_unique<LoopbackCameras>(rig.jpegs, cameras, fps);
  rig.ports = cams->ports();
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (rig.ports.size() == static_cast<size_t>(cameras)) benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  cams.reset();
  fs::remove_all(rig.scratch);
  std::printf("frames: %s, mean %.0f bytes; reference: %s\n",
              rig.haveFfmpeg ? "JPEG (ffmpeg testsrc2 1280x720)" : "JPEG-like", meanSize(rig.jpegs),
              rig.haveFfmpeg ? "ffmpeg -c copy" : "none (ffmpeg not installed: bench/setup.sh installs it)");
  return 0;
}

}  // namespace varnel::bench
