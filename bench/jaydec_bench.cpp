// Decode time per frame: Jaydec against libjpeg-turbo on the same 4:2:0
// frames, gray at full size and at one eighth. The ratios (ours / reference)
// are printed after the table.
//
// The Paired benchmarks decode with both in turn inside one loop and compare
// each one's fastest decode per frame: the steadiest figure on a busy
// machine. The separate ones time each decoder in its own loop.
//
// opt:0 decodes one frame over and over with the standard Huffman tables, as
// a camera stream does (Jaydec then keeps its decoding tables); opt:1
// alternates two frames with optimised tables of their own, so every frame
// brings new tables.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bench/LibjpegGray.h"
#include "bench/PairedTimes.h"
#include "jpeg/Jaydec.h"
#include "jpeg/tests/JpegFixtures.h"

namespace {

using varnel::jaydec::test::Bytes;

// A camera-like frame: smooth shading, edges and sensor noise.
Bytes makeFrame(int width, int height, int quality, bool optimised, unsigned seed) {
  std::mt19937 rng(static_cast<unsigned>(width * 31 + quality) + seed);
  Bytes rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
      const int noise = static_cast<int>(rng() % 13) - 6;
      const bool edge = ((x / 37) + (y / 23)) % 4 == 0;
      rgb[i] = static_cast<std::uint8_t>(std::clamp(x * 255 / width + noise, 0, 255));
      rgb[i + 1] = static_cast<std::uint8_t>(std::clamp(y * 255 / height + (edge ? 70 : 0) - noise, 0, 255));
      rgb[i + 2] = static_cast<std::uint8_t>(std::clamp(((x ^ y) & 63) * 2 + noise + 60, 0, 255));
    }
  }
  varnel::jaydec::test::EncodeOptions o;
  o.width = width;
  o.height = height;
  o.quality = quality;  // 4:2:0
  o.optimize = optimised;
  return varnel::jaydec::test::encodeRgb(rgb, o);
}

// The frames one benchmark cycles through.
const std::vector<Bytes>& frames(const benchmark::State& state) {
  static std::map<std::vector<std::int64_t>, std::vector<Bytes>> cache;
  const std::vector<std::int64_t> key{state.range(0), state.range(1), state.range(2), state.range(3)};
  auto& f = cache[key];
  if (f.empty()) {
    const int w = static_cast<int>(key[0]), h = static_cast<int>(key[1]), q = static_cast<int>(key[2]);
    const bool optimised = key[3] != 0;
    f.push_back(makeFrame(w, h, q, optimised, 0));
    if (optimised) f.push_back(makeFrame(w, h, q, true, 1));
  }
  return f;
}

int paddedTo16(int v) { return (v + 15) / 16 * 16; }

void jaydecGray(benchmark::State& state, int scale) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const std::vector<Bytes>& list = frames(state);
  initLib();
  Bytes out(static_cast<std::size_t>(paddedTo16(width) * paddedTo16(height) / (scale * scale)));
  std::size_t n = 0;
  for (auto _ : state) {
    const Bytes& jpeg = list[n++ % list.size()];
    std::int32_t dims[2];
    if (readHeader(jpeg.data(), static_cast<std::int32_t>(jpeg.size()), dims) != 0 ||
        fillDIBits(out.data(), static_cast<std::int32_t>(out.size()), scale, 1) != 0) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void libjpegGray(benchmark::State& state, int scale) {
  const std::vector<Bytes>& list = frames(state);
  varnel::bench::LibjpegGray reference;
  Bytes out;
  std::size_t n = 0;
  for (auto _ : state) {
    const Bytes& jpeg = list[n++ % list.size()];
    reference.decode(jpeg.data(), jpeg.size(), static_cast<unsigned>(scale), out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

// Both decoders in turn on the same frame inside one loop (PairedTimes).
void pairedGray(benchmark::State& state, int scale) {
  using Clock = varnel::bench::PairedTimes::Clock;
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const std::vector<Bytes>& list = frames(state);
  initLib();
  Bytes out(static_cast<std::size_t>(paddedTo16(width) * paddedTo16(height) / (scale * scale)));
  Bytes ref;
  varnel::bench::LibjpegGray reference;
  varnel::bench::PairedTimes times(list.size());
  std::size_t n = 0;
  for (auto _ : state) {
    const std::size_t f = n++ % list.size();
    const Bytes& jpeg = list[f];
    const auto t0 = Clock::now();
    std::int32_t dims[2];
    if (readHeader(jpeg.data(), static_cast<std::int32_t>(jpeg.size()), dims) != 0 ||
        fillDIBits(out.data(), static_cast<std::int32_t>(out.size()), scale, 1) != 0) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    reference.decode(jpeg.data(), jpeg.size(), static_cast<unsigned>(scale), ref);
    benchmark::DoNotOptimize(ref.data());
    benchmark::ClobberMemory();
    times.add(f, t0, t1, Clock::now());
  }
  times.report(state, "jaydec_us");
}

void BM_PairedGrayFull(benchmark::State& s) { pairedGray(s, 1); }
void BM_PairedGrayEighth(benchmark::State& s) { pairedGray(s, 8); }

void BM_JaydecGrayFull(benchmark::State& s) { jaydecGray(s, 1); }
void BM_LibjpegTurboGrayFull(benchmark::State& s) { libjpegGray(s, 1); }
void BM_JaydecGrayEighth(benchmark::State& s) { jaydecGray(s, 8); }
void BM_LibjpegTurboGrayEighth(benchmark::State& s) { libjpegGray(s, 8); }

void frameSizes(benchmark::internal::Benchmark* b) {
  for (int q : {75, 90}) {
    b->Args({640, 480, q, 0});
    b->Args({1920, 1080, q, 0});
  }
  b->Args({640, 480, 75, 1});
  b->Args({1920, 1080, 75, 1});
  b->ArgNames({"w", "h", "q", "opt"})->Unit(benchmark::kMicrosecond);
  b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

BENCHMARK(BM_PairedGrayFull)->Apply(frameSizes)->Iterations(300);
BENCHMARK(BM_PairedGrayEighth)->Apply(frameSizes)->Iterations(300);
BENCHMARK(BM_JaydecGrayFull)->Apply(frameSizes);
BENCHMARK(BM_LibjpegTurboGrayFull)->Apply(frameSizes);
BENCHMARK(BM_JaydecGrayEighth)->Apply(frameSizes);
BENCHMARK(BM_LibjpegTurboGrayEighth)->Apply(frameSizes);

// Console output plus, at the end, ours / reference for each frame. Run with
// --benchmark_repetitions=N (and taskset to one core) for steadier ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With --benchmark_repetitions the fastest repetition stands for the
    // benchmark: on a shared machine it is the one least disturbed.
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const std::string name = r.run_name.str();
      // Paired runs: every repetition's ratio, or with aggregates only their
      // median.
      const auto ratio = r.counters.find("ratio");
      if (ratio != r.counters.end()) {
        if (r.run_type == Run::RT_Iteration) paired_[name].push_back(ratio->second);
        if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") paired_[name] = {ratio->second};
        continue;
      }
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "min") {
        times_[name] = r.GetAdjustedRealTime();
        fromMin_.insert(name);
      } else if (r.run_type == Run::RT_Iteration && !fromMin_.count(name)) {
        times_[name] = r.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf(
        "\npaired ratio = fastest Jaydec decode / fastest libjpeg-turbo decode, in turn in one loop"
        " (median over repetitions; target: full <= 0.85, eighth <= 0.6)\n");
    for (auto& [name, ratios] : paired_) {
      std::sort(ratios.begin(), ratios.end());
      std::printf("%-40s %.3f\n", name.substr(3).c_str(), ratios[ratios.size() / 2]);
    }
    std::printf(
        "\nratio = Jaydec time / libjpeg-turbo time, each in its own loop (target: full <= 0.85, eighth <= 0.6)\n");
    for (const auto& [name, ours] : times_) {
      for (const char* kind : {"GrayFull", "GrayEighth"}) {
        const std::string prefix = std::string("BM_Jaydec") + kind;
        if (name.rfind(prefix, 0) != 0) continue;
        const std::string ref = std::string("BM_LibjpegTurbo") + kind + name.substr(prefix.size());
        const auto it = times_.find(ref);
        if (it != times_.end() && it->second > 0)
          std::printf("%-40s %.3f\n", name.substr(3).c_str(), ours / it->second);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, std::vector<double>> paired_;
  std::set<std::string> fromMin_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
