#pragma once

// Two codes timed in turn on the same frames inside one loop: per frame the
// fastest run of each stands for it (the one a shared machine disturbed
// least), and the ratio of their sums is the figure.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace varnel::bench {

class PairedTimes {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PairedTimes(std::size_t frames) : oursBest_(frames, 1e30), referenceBest_(frames, 1e30) {}

  // One turn on frame f: ours ran from t0 to t1, the reference from t1 to t2.
  void add(std::size_t f, Clock::time_point t0, Clock::time_point t1, Clock::time_point t2) {
    oursBest_[f] = std::min(oursBest_[f], std::chrono::duration<double, std::micro>(t1 - t0).count());
    referenceBest_[f] = std::min(referenceBest_[f], std::chrono::duration<double, std::micro>(t2 - t1).count());
  }

  // Counters ours_us (named oursName), libjpeg_us and ratio (ours / reference).
  void report(benchmark::State& state, const std::string& oursName) const {
    double ours = 0, reference = 0;
    for (std::size_t f = 0; f < oursBest_.size(); ++f) {
      ours += oursBest_[f];
      reference += referenceBest_[f];
    }
    const auto frames = static_cast<double>(oursBest_.size());
    state.counters[oursName] = ours / frames;
    state.counters["libjpeg_us"] = reference / frames;
    state.counters["ratio"] = reference > 0 ? ours / reference : 0;
  }

 private:
  std::vector<double> oursBest_;
  std::vector<double> referenceBest_;
};

}  // namespace varnel::bench
