// Motion detection throughput on one core: the whole detector (JPEG decode at
// the detector's scale, area comparison, marks and message) against
// libjpeg-turbo decoding the same frames to gray at the same scale, the
// anchor. Prints the detector / anchor time ratio for every size and
// compression after the runs. The paired runs time both in turn inside one
// loop and compare each one's fastest run per frame: the steadiest figure on
// a busy machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bench/LibjpegGray.h"
#include "bench/PairedTimes.h"
#include "components/bvgraphics/JpegDecoder.h"
#include "components/bvgraphics/tests/TestJpeg.h"
#include "components/recordformat/FrameDataType.h"
#include "components/varnelbase/VarnelFrame.h"
#include "filters/MDImageDecoderMgr.h"
#include "filters/VFFMotionDetector.h"
#include "filters/VarnelFrameFilterResult.h"
#include "filters/VarnelFrameFilterSettings.h"

namespace {

using namespace varnel;

constexpr int kFrames = 8;

// A square walking over a textured picture, encoded once per size and
// quality (75 unless a fourth argument says otherwise).
const std::vector<std::string>& framesFor(const benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const int quality = state.range(3) > 0 ? static_cast<int>(state.range(3)) : 75;
  static std::map<std::tuple<int, int, int>, std::vector<std::string>> cache;
  auto& frames = cache[{width, height, quality}];
  if (frames.empty()) {
    for (int i = 0; i < kFrames; ++i) {
      const int side = width / 8;
      frames.push_back(
          testjpeg::encode(testjpeg::scene(width, height, (i * width / kFrames) % (width - side), height / 3, side),
                           {quality, true, 0}));
    }
  }
  return frames;
}

// The benchmark's frames as image frames, and a detector at its compression.
struct DetectorRun {
  explicit DetectorRun(const benchmark::State& state) {
    for (const auto& jpeg : framesFor(state)) {
      auto frame = std::make_shared<VarnelFrame>();
      frame->setData(FrameDataType::kJpegImage, jpeg);
      frames.push_back(frame);
    }
    detector.init(std::make_shared<MDImageDecoderMgr>());
    VarnelFrameFilterSettings settings;
    settings.setSettingValue("Compression", std::to_string(state.range(2)));
    detector.loadSettings(settings);
  }
  std::vector<std::shared_ptr<VarnelFrame>> frames;
  VFFMotionDetector detector;
};

void BM_MotionDetector(benchmark::State& state) {
  DetectorRun run(state);
  auto& [frames, detector] = run;
  std::size_t i = 0;
  for (auto _ : state) {
    auto result = detector.processNewFrame(frames[i++ % frames.size()]);
    if (result->errorCode() != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(result);
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_JpegDecoderOnly(benchmark::State& state) {
  const auto& jpegs = framesFor(state);
  const auto compression = static_cast<uint8_t>(state.range(2));
  JpegDecoder decoder;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& jpeg = jpegs[i++ % jpegs.size()];
    int32_t error = 0;
    decoder.decode(MemoryChunkPtr(const_cast<char*>(jpeg.data()), static_cast<int32_t>(jpeg.size())), compression,
                   error);
    if (error != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoder.getImage());
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The detector and the anchor in turn on the same frame inside one loop
// (PairedTimes).
void BM_PairedMotion(benchmark::State& state) {
  using Clock = bench::PairedTimes::Clock;
  const auto& jpegs = framesFor(state);
  const auto compression = static_cast<int>(state.range(2));
  DetectorRun run(state);
  auto& [frames, detector] = run;
  bench::LibjpegGray reference;
  bench::PairedTimes times(frames.size());
  std::vector<uint8_t> out;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t f = i++ % frames.size();
    const auto t0 = Clock::now();
    auto result = detector.processNewFrame(frames[f]);
    if (result->errorCode() != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(result);
    const auto t1 = Clock::now();
    reference.decode(jpegs[f].data(), jpegs[f].size(), static_cast<unsigned>(compression), out);
    benchmark::DoNotOptimize(out.data());
    times.add(f, t0, t1, Clock::now());
  }
  times.report(state, "detector_us");
}

// The anchor: libjpeg-turbo's gray decoding at 1/compression.
void BM_LibjpegTurbo(benchmark::State& state) {
  const auto& jpegs = framesFor(state);
  const auto denom = static_cast<unsigned>(state.range(2));
  bench::LibjpegGray reference;
  std::vector<uint8_t> out;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& jpeg = jpegs[i++ % jpegs.size()];
    reference.decode(jpeg.data(), jpeg.size(), denom, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Width, height, compression, JPEG quality: 1/8 over the whole quality range
// (at 100 the DC quantisation value is 1), full size at a few qualities.
void sizes(benchmark::internal::Benchmark* b) {
  for (const auto& [w, h] : {std::pair{640, 480}, std::pair{1920, 1080}}) {
    for (int quality : {50, 60, 75, 85, 90, 95, 100}) b->Args({w, h, 8, quality});
    for (int quality : {50, 75, 90, 100}) b->Args({w, h, 1, quality});
  }
}

BENCHMARK(BM_PairedMotion)->Apply(sizes)->Unit(benchmark::kMicrosecond)->Iterations(400);
BENCHMARK(BM_MotionDetector)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JpegDecoderOnly)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibjpegTurbo)->Apply(sizes)->Unit(benchmark::kMicrosecond);

// Keeps every run's time per frame so that the median ratios can be printed
// at the end (run with --benchmark_repetitions and
// --benchmark_enable_random_interleaving on a busy machine).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      std::string name = run.benchmark_name();
      const std::size_t repeats = name.find("/repeats:");
      if (repeats != std::string::npos) name.resize(repeats);
      const auto ratio = run.counters.find("ratio");
      if (ratio != run.counters.end()) {
        paired[name].push_back(ratio->second);
        continue;
      }
      samples[name].push_back(run.GetAdjustedRealTime());
    }
  }
  double median(const std::string& name) {
    auto it = samples.find(name);
    if (it == samples.end() || it->second.empty()) return 0;
    std::vector<double>& v = it->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  std::map<std::string, std::vector<double>> samples;
  std::map<std::string, std::vector<double>> paired;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nMedian time per frame relative to libjpeg-turbo's gray decode at the same scale:\n");
  std::vector<std::string> names;
  for (const auto& entry : reporter.samples) names.push_back(entry.first);
  for (const std::string& name : names) {
    if (name.rfind("BM_LibjpegTurbo", 0) == 0) continue;
    const double anchor = reporter.median("BM_LibjpegTurbo" + name.substr(name.find('/')));
    if (anchor <= 0) continue;
    std::printf("  %-36s %6.2fx\n", name.c_str(), reporter.median(name) / anchor);
  }
  std::printf(
      "\nPaired: fastest detector run / fastest libjpeg-turbo decode per frame, in turn in one loop"
      " (median over repetitions; targets: compression 8 <= 1.0, compression 1 <= 0.8):\n");
  for (auto& [name, ratios] : reporter.paired) {
    std::sort(ratios.begin(), ratios.end());
    std::printf("  %-44s %6.2fx\n", name.c_str(), ratios[ratios.size() / 2]);
  }
  benchmark::Shutdown();
  return 0;
}
