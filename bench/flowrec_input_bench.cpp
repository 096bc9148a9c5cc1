// Camera input throughput of one stream engine on one core: the multipart
// stream is cut into parts and each part becomes a frame, with the bytes
// arriving in 64 KB reads as from a socket. The reference copies the same
// bytes in the same reads with plain memcpy. Compare bytes_per_second of
// BM_CameraInput/<size> with BM_Memcpy/<size>.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "components/varnelbase/VarnelFrame.h"
#include "flowrec/CameraInput.h"

namespace {

constexpr size_t kRead = 65536;
constexpr int kFrames = 40;

std::string makeStream(size_t frameSize) {
  std::mt19937 rng(11);
  std::string stream;
  for (int i = 0; i < kFrames; ++i) {
    std::string body(frameSize, '\0');
    for (char& c : body) c = static_cast<char>(rng());
    stream += "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(frameSize) + "\r\n\r\n";
    stream += body;
    stream += "\r\n";
  }
  stream += "--myboundary\r\n";
  return stream;
}

void BM_CameraInput(benchmark::State& state) {
  const std::string stream = makeStream(static_cast<size_t>(state.range(0)));
  varnel::CameraInput input;
  input.setBoundary("--myboundary");
  int64_t frames = 0;
  for (auto _ : state) {
    input.ResetInputBuffer();
    for (size_t at = 0; at < stream.size(); at += kRead) {
      input.AppendToInputBuffer(std::string_view(stream).substr(at, kRead));
      varnel::CameraInput::Part part;
      while (input.NextPart(part) == varnel::CameraInput::PartResult::kPart) {
        auto frame = std::make_shared<varnel::VarnelFrame>();
        frame->setData(part.dataType, std::move(part.data));
        benchmark::DoNotOptimize(frame.get());
        ++frames;
      }
    }
  }
  if (frames != static_cast<int64_t>(state.iterations()) * kFrames) state.SkipWithError("lost frames");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_Memcpy(benchmark::State& state) {
  const std::string stream = makeStream(static_cast<size_t>(state.range(0)));
  auto target = std::make_unique_for_overwrite<char[]>(stream.size());
  for (auto _ : state) {
    for (size_t at = 0; at < stream.size(); at += kRead) {
      const size_t n = std::min(kRead, stream.size() - at);
      std::memcpy(target.get() + at, stream.data() + at, n);
    }
    benchmark::DoNotOptimize(target.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kFrames), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_CameraInput)->Arg(50 * 1024)->Arg(500 * 1024);
BENCHMARK(BM_Memcpy)->Arg(50 * 1024)->Arg(500 * 1024);
BENCHMARK_MAIN();
