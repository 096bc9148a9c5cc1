// Playback engine: frames located by time on a week-long index, and text
// search throughput against a plain sequential read of the same files.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/PackedDateTime.h"
#include "components/varneldb/VarnelDB.h"
#include "components/varneldb/tests/RecordingBuilder.h"
#include "rewindle/Rewindle.h"
#include "rewindle/TFilterSearcher.h"

namespace {

using varnel::testing::RecordingBuilder;
using varnel::testing::TempFolder;

constexpr int32_t kDay = 41321;

// One frame a second for seven days, one recording a day, a segment an hour.
struct WeekIndex {
  TempFolder folder;
  std::shared_ptr<varnel::VarnelDB> db = std::make_shared<varnel::VarnelDB>();
  WeekIndex() {
    RecordingBuilder b(folder.path());
    for (int day = 0; day < 7; ++day) {
      b.newFile(kDay + day, 0.5);
      for (int hour = 0; hour < 24; ++hour) {
        b.newSegment();
        for (int s = 0; s < 3600; s += 1) b.add(1, "frame", kDay + day, hour * 3600 + s + 1);
      }
    }
    b.finish();
    db->Open(1, folder.path(), 0, -1);
  }
};

void BM_LocateFrameByTime(benchmark::State& state) {
  static WeekIndex week;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> moment(kDay, kDay + 7);
  varnel::FrameLocation location;
  for (auto _ : state) {
    int32_t d = 0, t = 0;
    varnel::DateTimeToYMDAndHMS(moment(rng), d, t);
    benchmark::DoNotOptimize(varnel::Rewindle::FindTimeFrameRecord(*week.db, d, t, location));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocateFrameByTime);

// About 64 MB of cash-register text frames in two recordings.
struct TextRecording {
  TempFolder folder;
  std::shared_ptr<varnel::VarnelDB> db = std::make_shared<varnel::VarnelDB>();
  std::vector<std::string> bins;
  int64_t bytes = 0;
  TextRecording() {
    RecordingBuilder b(folder.path());
    std::mt19937 rng(3);
    double t = 1;
    for (int file = 0; file < 2; ++file) {
      b.newFile(kDay + file, 0.5);
      t = 1;
      for (int i = 0; i < 70000; ++i) {
        std::string text;
        for (int line = 0; line < 12; ++line) {
          text +=
              "ITEM " + std::to_string(rng() % 100000) + " QTY 1 PRICE " + std::to_string(rng() % 1000) + ".99 EUR\r\n";
        }
        text += "TOTAL " + std::to_string(rng() % 100000) + " EUR\r\n";
        bytes += static_cast<int64_t>(text.size());
        b.add(2, std::move(text), kDay + file, t);
        t += 1.0;
      }
      bins.push_back(b.files().basePath() + ".bin");
    }
    b.finish();
    db->Open(1, folder.path(), 0, -1);
  }
};

TextRecording& textRecording() {
  static TextRecording r;
  return r;
}

// A plain sequential read of the recordings' data files, as the reference.
int64_t readSequentially(const TextRecording& rec, char* buffer, size_t size) {
  int64_t total = 0;
  for (const auto& path : rec.bins) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    while (total < rec.bytes) {
      const ssize_t n = ::read(fd, buffer, size);
      if (n <= 0) break;
      total += n;
      benchmark::DoNotOptimize(buffer);
    }
    ::close(fd);
  }
  return total;
}

// One job over the whole recording against a sequential read of the same
// files in the same iteration: the counter read_over_job is the read's time
// over the job's (1 = as fast as the read), warm cache. job queues it.
template <typename Queue>
void jobAgainstRead(benchmark::State& state, Queue&& job) {
  TextRecording& rec = textRecording();
  varnel::Rewindle control;
  control.InitEngine(1, "bench");
  control.Connect(rec.db);
  int found = 0;
  int16_t code = 0;
  control.SearchComplete = [&](uint8_t, int16_t c, int32_t date, int32_t, bool, const std::vector<int32_t>& counts) {
    found += date != -1;
    for (size_t i = 1; i < counts.size(); ++i) found += counts[i];
    code = c;
  };
  std::string buffer(1000000, '\0');
  double jobSeconds = 0;
  double readSeconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    job(control);
    control.BigFunctionTimer_Timer();
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(readSequentially(rec, buffer.data(), buffer.size()));
    const auto t2 = std::chrono::steady_clock::now();
    jobSeconds += std::chrono::duration<double>(t1 - t0).count();
    readSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  if (found != 0 || code != 0) state.SkipWithError("found text that is not there");
  state.SetBytesProcessed(state.iterations() * rec.bytes);
  state.counters["read_ms"] = readSeconds * 1000 / static_cast<double>(state.iterations());
  state.counters["read_over_search"] = jobSeconds > 0 ? readSeconds / jobSeconds : 0;
}

// A literal that is not there; the argument picks one whose first letter is
// rare (0) or in every line (1).
const char* absentLiteral(const benchmark::State& state) {
  return state.range(0) == 0 ? "NO SUCH LINE" : "ITEM 12345 QTY 7";
}

// Case-insensitive search forward for a line that is not there.
void BM_TextSearchScan(benchmark::State& state) {
  jobAgainstRead(state, [&](varnel::Rewindle& control) {
    control.SearchText(20130215, 0, 20130220, 0, false, absentLiteral(state), false);
  });
}
BENCHMARK(BM_TextSearchScan)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same search backward, from the end of the recordings to their start.
void BM_TextSearchBackward(benchmark::State& state) {
  jobAgainstRead(state, [&](varnel::Rewindle& control) {
    control.SearchText(20130220, 0, 20130215, 0, false, absentLiteral(state), false);
  });
}
BENCHMARK(BM_TextSearchBackward)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A case-insensitive text count of the same literal over the same stretch.
void BM_TextCount(benchmark::State& state) {
  jobAgainstRead(state, [&](varnel::Rewindle& control) {
    control.CountText(20130215, 0, 20130220, 0, false, {"", absentLiteral(state)});
  });
}
BENCHMARK(BM_TextCount)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The literal scan alone over recorded text already in memory, by the size
// of the stretch searched (a data window's worth stays in the core's cache
// or not).
void BM_LiteralScanInMemory(benchmark::State& state) {
  TextRecording& rec = textRecording();
  std::string text;
  {
    const int fd = ::open(rec.bins[0].c_str(), O_RDONLY);
    text.resize(static_cast<size_t>(state.range(0)));
    benchmark::DoNotOptimize(::read(fd, text.data(), text.size()));
    ::close(fd);
  }
  varnel::TFilterSearcher searcher;
  searcher.SetFilter(state.range(1) == 0 ? "NO SUCH LINE" : "ITEM 12345 QTY 7");
  for (auto _ : state) {
    if (searcher.FindFirstLiteral(text, false) != -1) state.SkipWithError("found text that is not there");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LiteralScanInMemory)->ArgsProduct({{131072, 1000000, 16000000}, {0, 1}});

// The reference read alone, by buffer size, into a string as above (0) or
// into a page-aligned buffer as the search's data window (1): the
// reference at its best size and alignment, for a fair comparison.
void BM_SequentialReadReference(benchmark::State& state) {
  TextRecording& rec = textRecording();
  const auto size = static_cast<size_t>(state.range(0));
  std::string buffer(size + 4096, '\0');
  char* into = buffer.data();
  if (state.range(1) != 0) into += (4096 - reinterpret_cast<uintptr_t>(into) % 4096) % 4096;
  for (auto _ : state) benchmark::DoNotOptimize(readSequentially(rec, into, size));
  state.SetBytesProcessed(state.iterations() * rec.bytes);
}
BENCHMARK(BM_SequentialReadReference)
    ->ArgsProduct({{131072, 262144, 1000000, 1048576, 4194304}, {0, 1}})
    ->ArgNames({"buffer", "aligned"})
    ->Unit(benchmark::kMillisecond);

// Filters that backtrack over every split of a 4 KB text before failing.
void BM_PathologicalFilter(benchmark::State& state) {
  const char* filters[] = {"<B,1,4096><B,1,4096><B,1,4096><B,1,4096>MISSING", "<I,1,4096><I,1,4096><I,1,4096>MISSING"};
  const std::string text(4096, state.range(0) == 0 ? 'a' : '7');
  varnel::TFilterSearcher searcher;
  searcher.SetFilter(filters[state.range(0)]);
  for (auto _ : state) benchmark::DoNotOptimize(searcher.SearchFilter(text, true));
}
BENCHMARK(BM_PathologicalFilter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Filters from clients over a 1 MiB text (texts and event lists of close to
// 1 MiB are recorded) that holds zz and TOTAL only at its end, so that every
// element is fitted over the whole text; the reference is the lone literal
// zz over the same text.
void BM_HostileFilter1MiB(benchmark::State& state) {
  const char* filters[] = {"zz", "<B,1,999999999>zz", "<B,1,999999999><B,1,999999999><?><S,z,1,999999999>z",
                           "<S,a,1,999999999><B,1,999999999>zz", "ITEM<B,1,999999999>TOTAL<B,1,999999999>EUR zz"};
  std::string text;
  std::mt19937 rng(5);
  while (text.size() < 1048576) {
    text += "ITEM " + std::to_string(rng() % 100000) + " QTY 1 PRICE 2.99 EUR aaaa\r\n";
  }
  text.resize(1048576 - 12);
  text += "TOTAL EUR zz";
  varnel::TFilterSearcher searcher;
  searcher.SetFilter(filters[state.range(0)]);
  state.SetLabel(filters[state.range(0)]);
  for (auto _ : state) {
    if (searcher.SearchFilter(text, state.range(1) != 0) != 1) state.SkipWithError("not one match");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_HostileFilter1MiB)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1, 0}})
    ->ArgNames({"filter", "case"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The searches let pending events run as they go: with an application and
// the control's running timers, as in the server.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
