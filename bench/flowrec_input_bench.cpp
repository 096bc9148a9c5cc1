// Camera input throughput of one stream engine on one core: the multipart
// stream is cut into parts and each part becomes a frame, with the bytes
// arriving in 64 KB reads as from a socket (BM_CameraInput), or one read per
// part as a camera writes them, so each part closes only with the next one's
// arrival (BM_CameraInputReadPerPart). The reference copies the same bytes in
// the same reads with plain memcpy. Compare bytes_per_second of
// BM_CameraInput.../<size> with BM_Memcpy/<size>; BM_CameraInputAsTheEngineReads
// reads as the engine does, so its only copy is the one standing for the read.
#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "components/varnelbase/FrameStoragePool.h"
#include "components/varnelbase/VarnelFrame.h"
#include "flowrec/CameraInput.h"

namespace {

constexpr size_t kRead = 65536;
constexpr int kFrames = 40;

// The parts as the camera writes them, each with its boundary in front; the
// last piece is the closing boundary.
std::vector<std::string> makePieces(size_t frameSize) {
  std::mt19937 rng(11);
  std::vector<std::string> pieces;
  for (int i = 0; i < kFrames; ++i) {
    std::string body(frameSize, '\0');
    for (char& c : body) c = static_cast<char>(rng());
    pieces.push_back("--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(frameSize) +
                     "\r\n\r\n" + body + "\r\n");
  }
  pieces.emplace_back("--myboundary\r\n");
  return pieces;
}

std::string makeStream(size_t frameSize) {
  std::string stream;
  for (const auto& piece : makePieces(frameSize)) stream += piece;
  return stream;
}

int64_t takeParts(varnel::CameraInput& input) {
  int64_t frames = 0;
  varnel::CameraInput::Part part;
  while (input.NextPart(part) == varnel::CameraInput::PartResult::kPart) {
    auto frame = std::make_shared<varnel::VarnelFrame>();
    frame->setData(part.dataType, std::move(part.store), part.offset, part.length);
    benchmark::DoNotOptimize(frame.get());
    ++frames;
  }
  return frames;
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
      frames += takeParts(input);
    }
  }
  if (frames != static_cast<int64_t>(state.iterations()) * kFrames) state.SkipWithError("lost frames");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_CameraInputReadPerPart(benchmark::State& state) {
  const std::vector<std::string> pieces = makePieces(static_cast<size_t>(state.range(0)));
  size_t bytes = 0;
  for (const auto& piece : pieces) bytes += piece.size();
  varnel::CameraInput input;
  input.setBoundary("--myboundary");
  int64_t frames = 0;
  for (auto _ : state) {
    input.ResetInputBuffer();
    for (const auto& piece : pieces) {
      input.AppendToInputBuffer(piece);
      frames += takeParts(input);
    }
  }
  if (frames != static_cast<int64_t>(state.iterations()) * kFrames) state.SkipWithError("lost frames");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// As the engine reads a socket: one write per part, read no further than
// ReadLimit, frames taking the memory the parts were read into and handing
// it back to the stream's pool once dropped (three frames alive at a time,
// as between saves). The copy into the input stands for the socket read.
void BM_CameraInputAsTheEngineReads(benchmark::State& state) {
  const std::vector<std::string> pieces = makePieces(static_cast<size_t>(state.range(0)));
  size_t bytes = 0;
  for (const auto& piece : pieces) bytes += piece.size();
  auto pool = std::make_shared<varnel::FrameStoragePool>();
  varnel::CameraInput input;
  input.setStoragePool(pool);
  input.setBoundary("--myboundary");
  std::deque<std::shared_ptr<varnel::VarnelFrame>> held;
  int64_t frames = 0;
  for (auto _ : state) {
    input.ResetInputBuffer();
    for (const auto& piece : pieces) {
      std::string_view rest = piece;
      while (!rest.empty()) {
        const int64_t limit = input.ReadLimit();
        const size_t n =
            limit > 0 && static_cast<size_t>(limit) < rest.size() ? static_cast<size_t>(limit) : rest.size();
        int16_t result = 0;
        std::memcpy(input.PrepareAppend(static_cast<int64_t>(n), result), rest.data(), n);
        input.CommitAppend(static_cast<int64_t>(n), result);
        rest.remove_prefix(n);
        varnel::CameraInput::Part part;
        while (input.NextPart(part) == varnel::CameraInput::PartResult::kPart) {
          auto frame = std::make_shared<varnel::VarnelFrame>();
          frame->setData(part.dataType, std::move(part.store), part.offset, part.length);
          frame->returnStorageTo(pool);
          held.push_back(std::move(frame));
          if (held.size() > 3) held.pop_front();
          part = varnel::CameraInput::Part();
          ++frames;
        }
      }
    }
  }
  if (frames != static_cast<int64_t>(state.iterations()) * kFrames) state.SkipWithError("lost frames");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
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
BENCHMARK(BM_CameraInputReadPerPart)->Arg(50 * 1024)->Arg(500 * 1024);
BENCHMARK(BM_CameraInputAsTheEngineReads)->Arg(50 * 1024)->Arg(500 * 1024);
BENCHMARK(BM_Memcpy)->Arg(50 * 1024)->Arg(500 * 1024);
BENCHMARK_MAIN();
