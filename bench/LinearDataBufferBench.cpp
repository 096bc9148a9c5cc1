// The byte queue against a plain std::string used as a queue (append at the
// back, erase at the front): the reference pays a move of the remaining bytes
// for every take, the queue only moves its start offset.
#include <benchmark/benchmark.h>

#include <string>

#include "base/LinearDataBuffer.h"
#include "components/recordformat/FrameDataType.h"
#include "components/varnelbase/VarnelFrame.h"

namespace {

constexpr size_t kChunk = 1460;  // one TCP segment of camera data
constexpr int32_t kTake = 700;   // the parser takes smaller pieces

void BM_LinearDataBufferQueue(benchmark::State& state) {
  const std::string chunk(kChunk, 'j');
  varnel::LinearDataBuffer buffer;
  for (auto _ : state) {
    buffer.AppendStr(chunk);
    while (buffer.getDataLen() >= kTake) benchmark::DoNotOptimize(buffer.PopDataStr(kTake));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_LinearDataBufferQueue);

void BM_ReferenceStringQueue(benchmark::State& state) {
  const std::string chunk(kChunk, 'j');
  std::string queue;
  for (auto _ : state) {
    queue += chunk;
    while (queue.size() >= static_cast<size_t>(kTake)) {
      benchmark::DoNotOptimize(queue.substr(0, kTake));
      queue.erase(0, kTake);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_ReferenceStringQueue);

// A received JPEG handed to a frame: taken over, against copied.
void BM_FrameSetDataTakesOver(benchmark::State& state) {
  const std::string jpeg(static_cast<size_t>(state.range(0)), '\xff');
  varnel::VarnelFrame frame;
  for (auto _ : state) {
    std::string received = jpeg;  // what the parser hands over
    frame.setData(varnel::FrameDataType::kJpegImage, std::move(received));
    benchmark::DoNotOptimize(frame.getDataPtr());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * jpeg.size()));
}
BENCHMARK(BM_FrameSetDataTakesOver)->Arg(200000);

void BM_ReferenceFrameSetDataCopies(benchmark::State& state) {
  const std::string jpeg(static_cast<size_t>(state.range(0)), '\xff');
  varnel::VarnelFrame frame;
  for (auto _ : state) {
    std::string received = jpeg;
    varnel::VarnelFrame fresh;  // a new frame per part, copying the bytes in
    fresh.setData(varnel::FrameDataType::kJpegImage, std::string_view(received));
    benchmark::DoNotOptimize(fresh.getDataPtr());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * jpeg.size()));
}
BENCHMARK(BM_ReferenceFrameSetDataCopies)->Arg(200000);

}  // namespace

BENCHMARK_MAIN();
