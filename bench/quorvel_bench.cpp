// compareDataBuffers (the motion detector's count of changed bytes) against
// the plain byte-by-byte walk of the same rule, over a 2 MB gray image pair;
// the ratio (ours / plain walk) is printed after the table. The map variant
// runs over the offsets of a 1024 x 1024 area inside a 2048-byte-wide image.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "components/quorvel/Quorvel.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Also bounds the area map: its last offset, 1023 * 2048 + 1023 + 512 = 2096639, must stay below
// these 2097152 bytes.
constexpr std::int32_t kSize = 2 * 1024 * 1024;

struct ImagePair {
  Bytes a, b;
  ImagePair() : a(kSize), b(kSize) {
    std::mt19937 rng(5);
    // The fixed seed gives the same pair on every run. Steps run from -20 to 20 and wrap at 8
    // bits: 250 + 20 is stored as 14, a difference of 236. With the threshold of 10 used below,
    // roughly half the bytes count as changed.
    for (std::size_t i = 0; i < a.size(); ++i) {
      a[i] = static_cast<std::uint8_t>(rng());
      b[i] = static_cast<std::uint8_t>(a[i] + static_cast<int>(rng() % 41) - 20);
    }
  }
};

const ImagePair& images() {
  // Built on the first call, which each benchmark makes before its timing loop.
  static const ImagePair pair;
  return pair;
}

// The rule as written: stop on reaching the count.
__attribute__((noinline)) std::int32_t plainWalk(const std::uint8_t* a, const std::uint8_t* b, std::int32_t length,
                                                 std::int32_t threshold, std::int32_t maxCount) {
  // -1 means no limit: the count can reach length only on the last byte, so the walk never stops
  // early. Other negative limits return 0.
  if (maxCount == -1) maxCount = length;
  if (length <= 0 || maxCount <= 0) return 0;
  // Only the low byte counts: 256 acts as 0, and -1 as 255, which no difference exceeds.
  const int t = threshold & 0xFF;
  std::int32_t count = 0;
  for (std::int32_t i = 0; i < length; ++i) {
    // A difference equal to the threshold is not counted, and count rises only when the first test
    // holds.
    if (std::abs(int(a[i]) - int(b[i])) > t && ++count >= maxCount) break;
  }
  return count;
}

void BM_CompareDataBuffers(benchmark::State& state) {
  const ImagePair& p = images();
  for (auto _ : state) {
    benchmark::DoNotOptimize(varnel::compareDataBuffers(p.a.data(), p.b.data(), kSize, 10, -1));
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_PlainWalk(benchmark::State& state) {
  const ImagePair& p = images();
  for (auto _ : state) {
    benchmark::DoNotOptimize(plainWalk(p.a.data(), p.b.data(), kSize, 10, -1));
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}

const std::vector<std::int32_t>& areaMap() {
  static const std::vector<std::int32_t> map = [] {
    std::vector<std::int32_t> m;
    // Row by row, columns 512 to 1535 of each 2048-byte row.
    for (std::int32_t y = 0; y < 1024; ++y)
      for (std::int32_t x = 0; x < 1024; ++x) m.push_back(y * 2048 + x + 512);
    return m;
  }();
  return map;
}

void BM_CompareDataBuffersByMap(benchmark::State& state) {
  const ImagePair& p = images();
  const std::vector<std::int32_t>& map = areaMap();
  const auto n = static_cast<std::int32_t>(map.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(varnel::compareDataBuffersByMap(p.a.data(), p.b.data(), map.data(), n, 10, -1));
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_CompareDataBuffers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompareDataBuffersByMap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainWalk)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      // With repetitions, the median is reported after the single runs and overwrites their times;
      // other aggregates are skipped.
      if (r.run_type != Run::RT_Iteration && !median) continue;
      const std::string& name = r.run_name.function_name;
      // Without this, the map variant's time would land in ours_.
      if (name.find("ByMap") != std::string::npos) continue;
      (name.find("Plain") != std::string::npos ? plain_ : ours_) = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // plain_ stays 0 if the plain walk was filtered out. Times of 50 and 400 print 0.125.
    if (plain_ > 0) std::printf("\nratio = compareDataBuffers / plain walk: %.3f\n", ours_ / plain_);
  }

 private:
  double ours_ = 0;
  double plain_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
