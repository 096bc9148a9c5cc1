// A live frame message ("0004" with a 200 KB JPEG) built, serialized and
// parsed by ParamMessage, against the least any framing can do: one exact
// reserve and appends of the same bytes (reference writer) and one copy of
// the value out of the buffer (reference reader). Every frame arrives as a
// fresh string, as the engine hands it over; the message takes it by move.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "components/parammessage/ParamMessage.h"

namespace {

constexpr size_t kFrameBytes = 200 * 1024;

std::string frameData() {
  std::string data(kFrameBytes, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  return data;
}

void BM_ParamMessageSerializeFrame(benchmark::State& state) {
  const std::string frame = frameData();
  varnel::ParamMessage m;
  for (auto _ : state) {
    std::string fresh = frame;
    m.Clear();
    m.SetField(1, "0004");
    m.SetField(2, std::move(fresh));
    m.SetField(3, "\x01\x00");
    benchmark::DoNotOptimize(m.Serialize(0, -1));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_ParamMessageSerializeFrame);

void BM_ReferenceWriteFrame(benchmark::State& state) {
  const std::string frame = frameData();
  for (auto _ : state) {
    const std::string fresh = frame;
    std::string out;
    out.reserve(8 + 3 * 8 + 4 + frame.size() + 2);
    out.append("VPM1\0\0\0\0", 8);
    out.append(
        "\1\0\0\0\4\0\0\0"
        "0004",
        12);
    out.append("\2\0\0\0\0\0\0\0", 8);
    out += fresh;
    out.append("\3\0\0\0\2\0\0\0\1\0", 10);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_ReferenceWriteFrame);

void BM_ParamMessageParseFrame(benchmark::State& state) {
  varnel::ParamMessage m;
  m.SetField(1, "0004");
  m.SetField(2, frameData());
  const std::string wire = m.Serialize();
  for (auto _ : state) {
    size_t consumed = 0;
    benchmark::DoNotOptimize(m.ParseFront(wire, consumed));
    benchmark::DoNotOptimize(m.FieldView(2).data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_ParamMessageParseFrame);

void BM_ReferenceReadFrame(benchmark::State& state) {
  varnel::ParamMessage m;
  m.SetField(1, "0004");
  m.SetField(2, frameData());
  const std::string wire = m.Serialize();
  for (auto _ : state) {
    std::string value(wire.data() + 8 + 12 + 8, kFrameBytes);
    benchmark::DoNotOptimize(value.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_ReferenceReadFrame);

}  // namespace

BENCHMARK_MAIN();
