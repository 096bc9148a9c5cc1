// Queued jobs (text search, text count, motion search), the next/previous
// frame searches and the index walk they share.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "common/PackedDateTime.h"
#include "components/recordformat/FrameDataType.h"
#include "components/recordformat/FrameIndexRecord.h"
#include "components/recordformat/RecordingFileNames.h"
#include "platform/EventLoop.h"
#include "rewindle/BlockMeanDecoder.h"
#include "rewindle/BusyScope.h"
#include "rewindle/EventListParser.h"
#include "rewindle/GrayImageDiff.h"
#include "rewindle/LiteralScan.h"
#include "rewindle/PlaybackDates.h"
#include "rewindle/Rewindle.h"
#include "rewindle/TFilterSearcher.h"

namespace varnel {
namespace {

constexpr int32_t kChunkRecords = 1000;
constexpr int64_t kIdxRecordSize = FrameIndexRecord::kSize;
constexpr int64_t kWindowBytes = 1000000;
// The window's first byte sits on a page boundary, like the file page it is
// read from: the kernel copies into a buffer out of step with the page
// cache up to three times slower.
constexpr size_t kWindowAlign = 4096;

struct AlignedFree {
  void operator()(char* p) const { std::free(p); }
};
}  // namespace

// Frame data read ahead: the bytes of one recording's `.bin` from position
// w on. The buffer is kept between reads and never cleared first.
struct Rewindle::DataWindow {
  uint64_t generation = 0;  // counts the reads into the buffer
  int32_t fileId = 0;
  int64_t w = 0;
  std::unique_ptr<char[], AlignedFree> buffer;
  int64_t capacity = 0;
  int64_t length = 0;
  // The recording's records up to this one were written when the window
  // was read: the files are pre-allocated, so bytes of a later record may
  // be zeros that were written over since.
  int32_t trustedRecord = -1;
  bool valid = false;
};

Rewindle::Job Rewindle::beginJob() {
  m_intervalMS = 0;
  m_cancel = false;
  m_lastProgressSent = 101;
  wake();  // the job's progress goes out on the tick
  Job job;
  job.db = m_playbackDB;
  job.generation = m_generation;
  return job;
}

void Rewindle::letEventsRun() { platform::DoEvents(); }

void Rewindle::setProgress(const Job& job, int32_t date, int32_t time) {
  const double span = job.endValue - job.startValue;
  double p = span == 0 ? 100 : (YMDAndHMSToDate(date, time) - job.startValue) / span * 100;
  if (!(p >= 0)) p = 0;
  if (p > 100) p = 100;
  m_progress = static_cast<uint8_t>(std::nearbyint(p));
}

template <typename Visit>
Rewindle::WalkEnd Rewindle::walk(Job& job, int32_t startDate, int32_t startTime, bool forward, bool locatedIsCandidate,
                                 bool stopAtOffset, BusyScope& busy, uint8_t busyKind, const WalkTexts& texts,
                                 Visit&& visit) {
  const VarnelDB& db = *job.db;
  FrameLocation located;
  FindTimeFrameRecord(db, startDate, startTime, located);
  int32_t block = located.block;
  // Backward walks end at this block.
  const int32_t floor = stopAtOffset ? db.GetBlockOffset() : 0;
  int32_t r = 0;
  bool candidate = true;
  FileBlockRecord fb;
  if (block < 1) {
    block = forward ? db.GetNextBlockIndex(startDate, startTime) : db.GetPreviousBlockIndex(startDate, startTime);
    block = presentBlock(db, block, forward ? 1 : -1, forward ? 0 : floor, fb);
    if (block < 1) return WalkEnd::NotFound;
    r = forward ? fb.firstRecord : fb.lastRecord;
  } else {
    fb = db.GetFileBlock(block);
    r = located.recordNumber;
    candidate = locatedIsCandidate;
  }
  busy.set(busyKind);
  m_progress = 0;

  std::string chunk(size_t{kChunkRecords} * kIdxRecordSize, '\0');
  int32_t s = forward ? r : r + 1;
  int32_t n = 0;
  // The next block that still holds recording, from its end nearest the walk.
  const auto nextBlock = [&] {
    block = presentBlock(db, block + (forward ? 1 : -1), forward ? 1 : -1, forward ? 0 : floor, fb);
    if (block < 1) return false;
    r = forward ? fb.firstRecord : fb.lastRecord;
    s = forward ? r : r + 1;
    n = 0;
    // Whatever the walk left, nothing of this block was looked at yet.
    candidate = true;
    return true;
  };
  while (true) {
    if (!yieldAndCheck(job)) {
      if (!job.abandoned) return WalkEnd::Cancelled;
      busy.abandon();
      return WalkEnd::Abandoned;
    }
    const bool inChunk = forward ? int64_t{r} < int64_t{s} + n : r >= s;
    if (!inChunk) {
      if (forward) {
        s = r;
        n = static_cast<int32_t>(std::min<int64_t>(kChunkRecords, int64_t{fb.lastRecord} - r + 1));
      } else {
        s = static_cast<int32_t>(std::max<int64_t>(fb.firstRecord, int64_t{r} - (kChunkRecords - 1)));
        n = static_cast<int32_t>(int64_t{r} - s + 1);
      }
      if (n < 1) {
        debug(10, texts.blockEnd);
        return WalkEnd::NotFound;
      }
      // The index's reader keeps the recording open while the walk is in it.
      size_t got = 0;
      const int code = db.ReadIndex(fb.fileId, chunk.data(), static_cast<size_t>(n * kIdxRecordSize),
                                    int64_t{s} * kIdxRecordSize, got);
      // A recording forgotten while events ran (deleted, archived, recycled)
      // is passed over like time without recording.
      if (code == ENOENT && forgotten(db, block, fb.fileId)) {
        if (!nextBlock()) return WalkEnd::NotFound;
        continue;
      }
      if (code != 0 || static_cast<int64_t>(got) != int64_t{n} * kIdxRecordSize) {
        const std::string errText = code != 0 ? std::generic_category().message(code) : std::string();
        debug(10, "ERROR at " + texts.name + ": " + std::to_string(code) + " - " + errText +
                      ". File=" + RecordingFileNames::path(db.GetFileName(fb.fileId), RecordingFileNames::kIndex));
        return WalkEnd::Failed;
      }
    }
    const std::string_view bytes(chunk.data() + (int64_t{r} - s) * kIdxRecordSize, FrameIndexRecord::kSize);
    // A slot whose write failed holds no frame: no job sees it.
    const FrameIndexRecord record = FrameIndexRecord::fromBytes(bytes);
    if (candidate && record.holdsFrame()) {
      const WalkRecord wr{r, record, &fb, block};
      const Step step = visit(wr);
      if (step == Step::Stop) return WalkEnd::Stopped;
      if (step == Step::Fail) return WalkEnd::Failed;
      if (m_generation != job.generation) {
        job.abandoned = true;
        busy.abandon();
        return WalkEnd::Abandoned;
      }
      if (step == Step::PassOver) {
        if (!nextBlock()) return WalkEnd::NotFound;
        continue;
      }
    }
    candidate = true;
    if (forward ? r < fb.lastRecord : r > fb.firstRecord) {
      r += forward ? 1 : -1;
      continue;
    }
    if (!nextBlock()) return WalkEnd::NotFound;
  }
}

inline Rewindle::Step Rewindle::frameData(const VarnelDB& db, DataWindow& window, const WalkRecord& r, bool backward,
                                          const WalkTexts& texts, std::string_view& out) {
  const FrameIndexRecord& rec = r.rec;
  out = {};
  // A slot whose write failed holds no frame: nothing to read.
  if (rec.position < 1 || rec.length <= 0) return Step::Go;
  const int64_t pos = rec.position;
  const int64_t len = rec.length;
  // File ids name recordings one to one within the job's index.
  if (window.valid && r.block->fileId == window.fileId && r.record <= window.trustedRecord && pos >= window.w &&
      pos + len <= window.w + window.length) {
    out = std::string_view(window.buffer.get() + (pos - window.w), static_cast<size_t>(len));
    return Step::Go;
  }
  return readWindow(db, window, r, backward, texts, out);
}

Rewindle::Step Rewindle::readWindow(const VarnelDB& db, DataWindow& window, const WalkRecord& r, bool backward,
                                    const WalkTexts& texts, std::string_view& out) {
  const int64_t pos = r.rec.position;
  const int64_t len = r.rec.length;
  // Forward, the window starts at the page that holds the frame's first
  // byte: whole pages copy faster. A frame over the window size is read whole.
  int64_t start = ((pos - 1) & ~int64_t{4095}) + 1;
  int64_t size = std::max(kWindowBytes, pos - start + len);
  if (backward) {
    size = std::max(std::min(pos + len - 1, kWindowBytes), len);
    start = pos + len - size;
  }
  window.valid = false;
  const int32_t fileId = r.block->fileId;
  // Taken before the read: every record up to it was written by then.
  const int32_t trusted = std::max(db.GetFileLastRecord(fileId), r.block->lastRecord);
  // Never more than the file holds: a damaged length cannot make a huge buffer.
  if (size > kWindowBytes) {
    const int64_t fileSize = db.DataLength(fileId, start - 1 + size);
    if (fileSize >= 0) size = std::min(size, std::max<int64_t>(0, fileSize - (start - 1)));
  }
  if (size > window.capacity) {
    const int64_t capacity = (size + int64_t{kWindowAlign} - 1) & ~int64_t{kWindowAlign - 1};
    window.buffer.reset(static_cast<char*>(std::aligned_alloc(kWindowAlign, static_cast<size_t>(capacity))));
    if (!window.buffer) throw std::bad_alloc();
    window.capacity = capacity;
  }
  size_t got = 0;
  const int code = db.ReadData(fileId, window.buffer.get(), static_cast<size_t>(size), start - 1, got);
  window.length = static_cast<int64_t>(got);
  // Forgotten since its index records were read: passed over like the
  // index walk passes over it.
  if (code == ENOENT && forgotten(db, r.blockIndex, fileId)) return Step::PassOver;
  if (code != 0) {
    debug(10, "ERROR at " + texts.name + ": " + std::to_string(code) + " - " + std::strerror(code) +
                  ". File=" + RecordingFileNames::path(db.GetFileName(fileId), RecordingFileNames::kData));
    return Step::Fail;
  }
  window.trustedRecord = trusted;
  window.fileId = r.block->fileId;
  window.w = start;
  window.valid = true;
  ++window.generation;
  if (pos - window.w + len > window.length) {
    debug(10, "ERROR at " + texts.name + ": Frame length is larger than buffer length");
    return Step::Fail;
  }
  out = std::string_view(window.buffer.get() + (pos - window.w), static_cast<size_t>(len));
  return Step::Go;
}

Rewindle::Hit Rewindle::keep(const WalkRecord& r) { return Hit{r.block->fileId, r.blockIndex, r.record, r.rec}; }

void Rewindle::loadHit(const Hit& hit, uint8_t motion) {
  m_current.fileId = hit.fileId;
  m_current.block = hit.blockIndex;
  m_current.setRecord(hit.rec, hit.record);
  m_current.motion = motion;
  m_current.requestedDate = hit.rec.date;
  m_current.requestedTime = hit.rec.time;
  LoadFrameData(m_current, false);
}

void Rewindle::DoSearchText(bool backward) {
  if (backward) {
    searchText<true>();
  } else {
    searchText<false>();
  }
}

template <bool Backward>
void Rewindle::searchText() {
  constexpr bool backward = Backward;
  Job job = beginJob();
  const int32_t sd = m_jobStartDate, st = m_jobStartTime, ed = m_jobEndDate, et = m_jobEndTime;
  const bool caseSensitive = m_jobCaseSensitive;
  const bool doLoad = m_jobDoLoadFrame;
  const std::string filter = m_jobFilter;
  const std::vector<int32_t> countResults{0};
  BusyScope busy(m_busyKind);
  const auto complete = [&](int16_t code, int32_t date, int32_t time) {
    busy.clear();
    if (SearchComplete) SearchComplete(kJobSearchText, code, date, time, doLoad, countResults);
  };
  TFilterSearcher searcher;
  if (!job.db || !searcher.SetFilter(filter)) {
    complete(kResultDone, -1, -1);
    return;
  }
  job.startValue = YMDAndHMSToDate(sd, st);
  job.endValue = YMDAndHMSToDate(ed, et);
  const WalkTexts texts{"ERROR: Ubexpected block end at SearchText", "SearchText"};
  DataWindow window;
  std::vector<EventListEntry> entries;
  std::optional<Hit> hit;
  int32_t hitDate = -1;
  int32_t hitTime = -1;
  const bool locatedIsCandidate = backward && job.db->CompareBufferedFrameTime(sd, st) != 1;
  // A lone literal found in the text as it stands is searched window by
  // window rather than frame by frame (the same hits).
  const size_t literalLength =
      searcher.FindFirstLiteral(std::string_view(), caseSensitive) != -2 ? searcher.LiteralLength() : 0;
  LiteralScan scan;
  // Backward, the window ends with the frame it was read for and the walk
  // goes down through it: every place found in it, rising.
  uint64_t placesOf = 0;  // the window generation they were found in
  std::vector<const char*> places;
  size_t below = 0;  // places[0, below) end inside the frames still ahead
  const auto hitBackward = [&](std::string_view data) {
    const char* at = data.data();
    const char* frameEnd = at + data.size();
    if (placesOf != window.generation) {
      places.clear();
      const char* from = window.buffer.get();
      const char* windowEnd = from + window.length;
      while (from < windowEnd) {
        const int64_t place =
            searcher.FindFirstLiteral(std::string_view(from, static_cast<size_t>(windowEnd - from)), caseSensitive);
        if (place < 0) break;
        places.push_back(from + place);
        from += place + 1;
      }
      placesOf = window.generation;
      below = places.size();
    }
    // A frame further up than the last one (not on a backward walk): all again.
    if (below < places.size() && places[below] + literalLength <= frameEnd) below = places.size();
    while (below > 0 && places[below - 1] + literalLength > frameEnd) --below;
    return below > 0 && places[below - 1] >= at;
  };
  // Forward, the scan from the frame's start to the window's end is kept
  // for the frames up to the place found.
  const auto rescan = [&](const char* at) {
    const char* windowEnd = window.buffer.get() + window.length;
    const int64_t found =
        searcher.FindFirstLiteral(std::string_view(at, static_cast<size_t>(windowEnd - at)), caseSensitive);
    scan.keep(window.generation, at, found < 0 ? nullptr : at + found);
  };
  const auto hitForward = [&](std::string_view data) {
    if (!scan.answers(window.generation, data.data())) rescan(data.data());
    return scan.hit() != nullptr && scan.hit() + literalLength <= data.data() + data.size();
  };
  // Outside the visit: a closure made for every record costs more than the
  // rest of its test.
  const auto found = [&](const WalkRecord& r, int32_t date, int32_t time) {
    hit = keep(r);
    hitDate = date;
    hitTime = time;
    return Step::Stop;
  };
  // The visit is inlined into the walk: left out of line (the compiler's
  // choice at this size) it costs a tenth more instructions per record.
  const WalkEnd end = walk(
      job, sd, st, !backward, locatedIsCandidate, true, busy, kBusyTextSearch,
      texts, [&](const WalkRecord& r) __attribute__((always_inline)) {
        const FrameIndexRecord& rec = r.rec;
        if (rec.dataType != FrameDataType::kText && rec.dataType != FrameDataType::kEventList) return Step::Go;
        if (backward ? IsLater(ed, et, rec.date, rec.time) : IsLater(rec.date, rec.time, ed, et)) return Step::Stop;
        if (backward ? IsLater(rec.date, rec.time, sd, st) : IsLater(sd, st, rec.date, rec.time)) return Step::Go;
        std::string_view data;
        if (const Step read = frameData(*job.db, window, r, backward, texts, data); read != Step::Go) return read;
        if (literalLength > 0 && rec.dataType == FrameDataType::kText) {
          // Text frames lie back to back in the window: a lone literal is
          // searched through the window once, and the places found serve
          // every frame in it.
          if (!data.empty() && (backward ? hitBackward(data) : hitForward(data))) return found(r, rec.date, rec.time);
          progressFor(job, rec.date, rec.time);
          return Step::Go;
        }
        entries.clear();
        if (rec.dataType == FrameDataType::kEventList && ParseEventList(data, entries)) {
          for (const EventListEntry& e : entries) {
            if (searcher.SearchFilter(e.text, caseSensitive) > 0) {
              return e.date == -1 ? found(r, rec.date, rec.time)
                                  : found(r, DateToYMD(e.date), SecondsToHMSms(e.seconds));
            }
          }
        } else if (searcher.SearchFilter(data, caseSensitive) > 0) {
          return found(r, rec.date, rec.time);
        }
        progressFor(job, rec.date, rec.time);
        return Step::Go;
      });
  if (end == WalkEnd::Abandoned) return;
  if (end == WalkEnd::Cancelled || end == WalkEnd::Failed) {
    complete(end == WalkEnd::Failed ? kResultFailed : kResultCancelled, -1, -1);
    return;
  }
  if (!hit) {
    complete(kResultDone, -1, -1);
    return;
  }
  busy.clear();
  if (doLoad) loadHit(*hit, 0);
  complete(kResultDone, hitDate, hitTime);
}

void Rewindle::DoCountText() {
  Job job = beginJob();
  const int32_t sd = m_jobStartDate, st = m_jobStartTime, ed = m_jobEndDate, et = m_jobEndTime;
  const bool caseSensitive = m_jobCaseSensitive;
  // The job owns its filters: nothing of it stays behind when it ends.
  const std::vector<std::string> filters = std::move(m_jobFilters);
  m_jobFilters.clear();
  const size_t u = filters.empty() ? 0 : filters.size() - 1;
  std::vector<int32_t> counts(u + 1, 0);
  BusyScope busy(m_busyKind);
  const auto complete = [&](int16_t code) {
    busy.clear();
    if (SearchComplete) SearchComplete(kJobCountText, code, -1, -1, false, counts);
  };
  if (u == 0 || !job.db) {
    complete(kResultDone);
    return;
  }
  // Each filter is parsed once; a filter that does not parse counts nothing.
  // The filters take turns over a text: one working memory serves them all.
  TFilterSearcher::Workspace workspace;
  bool interrupted = false;
  std::vector<TFilterSearcher> searchers(u + 1);
  std::vector<bool> valid(u + 1, false);
  // A lone literal found in the text as it stands is counted window by
  // window, as the forward search finds it (the same counts).
  std::vector<size_t> literalLength(u + 1, 0);
  std::vector<LiteralScan> scans(u + 1);
  for (size_t i = 1; i <= u; ++i) {
    valid[i] = searchers[i].SetFilter(filters[i]);
    searchers[i].UseWorkspace(&workspace);
    searchers[i].SetInterrupt([&](size_t bytes) {
      interrupted = interrupted || !yieldForWork(job, bytes);
      return interrupted;
    });
    if (valid[i] && searchers[i].FindFirstLiteral(std::string_view(), caseSensitive) != -2)
      literalLength[i] = searchers[i].LiteralLength();
  }
  job.startValue = YMDAndHMSToDate(sd, st);
  job.endValue = YMDAndHMSToDate(ed, et);
  const WalkTexts texts{"ERROR: Ubexpected block end at CountText", "CountText"};
  DataWindow window;
  // The count is over the recordings the index still lists at its end: a
  // recording forgotten under it (deleted, archived, recycled) adds
  // nothing, wherever the walk stood when it went. So each recording's
  // counts are kept apart (tally) until the walk leaves it, and what it
  // added is kept (counted) until the end.
  std::vector<int32_t> tally(u + 1, 0);
  int32_t tallyFile = 0;
  int32_t tallyBlock = 0;
  struct Counted {
    int32_t fileId;
    int32_t block;  // one of its blocks: the index forgets a recording with all of them
    size_t from;    // its (filter, count) pairs in added
    size_t to;
  };
  std::vector<Counted> counted;
  std::vector<std::pair<size_t, int32_t>> added;
  const auto fold = [&] {
    if (tallyFile == 0) return;
    const size_t from = added.size();
    for (size_t i = 1; i <= u; ++i) {
      if (tally[i] == 0) continue;
      added.emplace_back(i, tally[i]);
      counts[i] += tally[i];
      tally[i] = 0;
    }
    if (added.size() > from) counted.push_back({tallyFile, tallyBlock, from, added.size()});
    tallyFile = 0;
  };
  const auto dropTally = [&] {
    std::fill(tally.begin(), tally.end(), 0);
    tallyFile = 0;
  };
  const WalkEnd end = walk(job, sd, st, true, true, true, busy, kBusyTextCount, texts, [&](const WalkRecord& r) {
    const FrameIndexRecord& rec = r.rec;
    if (rec.dataType != FrameDataType::kText && rec.dataType != FrameDataType::kEventList) return Step::Go;
    if (IsLater(rec.date, rec.time, ed, et)) return Step::Stop;
    if (IsLater(sd, st, rec.date, rec.time)) return Step::Go;
    std::string_view data;
    if (const Step read = frameData(*job.db, window, r, false, texts, data); read != Step::Go) {
      if (read == Step::PassOver && r.block->fileId == tallyFile) dropTally();
      return read;
    }
    if (r.block->fileId != tallyFile) {
      fold();
      tallyFile = r.block->fileId;
      tallyBlock = r.blockIndex;
    }
    const char* windowEnd = window.buffer.get() + window.length;
    for (size_t i = 1; i <= u && !interrupted; ++i) {
      if (!valid[i]) continue;
      if (literalLength[i] == 0 || data.empty()) {
        tally[i] += searchers[i].SearchFilter(data, caseSensitive);
        interrupted = interrupted || !yieldForWork(job, data.size());
        continue;
      }
      // Matches do not overlap: each one found moves the frame's search
      // behind it; the place found last serves the frames up to it.
      const char* at = data.data();
      const char* frameEnd = at + data.size();
      while (true) {
        LiteralScan& scan = scans[i];
        if (!scan.answers(window.generation, at)) {
          const int64_t found =
              searchers[i].FindFirstLiteral(std::string_view(at, static_cast<size_t>(windowEnd - at)), caseSensitive);
          const auto scanned = found < 0 ? windowEnd - at : found + static_cast<int64_t>(literalLength[i]);
          interrupted = interrupted || !yieldForWork(job, static_cast<size_t>(scanned));
          scan.keep(window.generation, at, found < 0 ? nullptr : at + found);
        }
        const char* place = scan.hit();
        if (place == nullptr || place + literalLength[i] > frameEnd) break;
        ++tally[i];
        at = place + literalLength[i];
      }
    }
    if (interrupted) return Step::Stop;
    progressFor(job, rec.date, rec.time);
    return Step::Go;
  });
  if (end == WalkEnd::Abandoned) return;
  if (interrupted && job.abandoned) {
    busy.abandon();
    return;
  }
  fold();
  for (const Counted& c : counted) {
    if (!forgotten(*job.db, c.block, c.fileId)) continue;
    for (size_t k = c.from; k < c.to; ++k) counts[added[k].first] -= added[k].second;
  }
  if (end == WalkEnd::Failed) {
    complete(kResultFailed);
  } else {
    complete(end == WalkEnd::Cancelled || interrupted ? kResultCancelled : kResultDone);
  }
}

void Rewindle::DoSearchMotion() {
  Job job = beginJob();
  const int32_t sd = m_jobStartDate, st = m_jobStartTime, ed = m_jobEndDate, et = m_jobEndTime;
  const uint8_t type = m_detectorType;
  const uint8_t aLeft = m_areaLeft, aTop = m_areaTop, aWidth = m_areaWidth, aHeight = m_areaHeight;
  const uint8_t trigger = m_detectorTrigger;
  // Noise above 100 percent would pass the value range: it is held at 255.
  const auto noise = static_cast<uint8_t>(std::min(255.0, std::nearbyint(m_detectorNoise * 255.0 / 100.0)));
  const std::vector<int32_t> countResults{0};
  BusyScope busy(m_busyKind);
  const auto complete = [&](int16_t code, int32_t date, int32_t time) {
    busy.clear();
    if (SearchComplete) SearchComplete(kJobSearchMotion, code, date, time, false, countResults);
  };
  if (!job.db) {
    complete(kResultDone, -1, -1);
    return;
  }
  job.startValue = YMDAndHMSToDate(sd, st);
  job.endValue = YMDAndHMSToDate(ed, et);
  const WalkTexts texts{"ERROR: Ubexpected block end at SearchMotion", "SearchMotion"};
  const bool whole = aHeight == 100 && aLeft == 0 && aTop == 0 && aWidth == 100;
  DataWindow window;
  // True block brightness, so that the noise threshold (a share of 0-255)
  // means the same at every JPEG quality and as in the live detector.
  BlockMeanDecoder decoder;
  std::vector<uint8_t> reference;
  bool hasReference = false;
  std::vector<uint8_t> pixels;
  int32_t lastPosition = -1;
  int32_t hitDate = -1;
  int32_t hitTime = -1;
  const WalkEnd end = walk(job, sd, st, true, true, true, busy, kBusyFrameSearch, texts, [&](const WalkRecord& r) {
    const FrameIndexRecord& rec = r.rec;
    if (rec.dataType != FrameDataType::kJpegImage) return Step::Go;
    if (IsLater(rec.date, rec.time, ed, et)) return Step::Stop;
    if (rec.position == lastPosition) return Step::Go;
    if (rec.length < 1) return Step::Go;
    lastPosition = rec.position;
    std::string_view data;
    if (const Step read = frameData(*job.db, window, r, false, texts, data); read != Step::Go) return read;
    int32_t dims[2] = {0, 0};
    if (decoder.decode(data, pixels, dims) != 0 || int64_t{dims[0]} * dims[1] < 1) return Step::Go;
    const int32_t width = dims[1];
    const int32_t height = dims[0];
    // The decoder refills pixels for the next frame: a new reference takes
    // them over instead of a copy.
    if (!hasReference) {
      reference.swap(pixels);
      hasReference = true;
      return Step::Go;
    }
    const auto hitHere = [&] {
      hitDate = rec.date;
      hitTime = rec.time;
      return Step::Stop;
    };
    if (pixels.size() != reference.size()) return hitHere();
    progressFor(job, rec.date, rec.time);
    double percent = 0;
    if (whole) {
      percent = ImageDiffPercent(reference, pixels, noise);
    } else {
      const auto scaled = [](uint8_t percentOf, int32_t size) {
        return static_cast<int32_t>(std::nearbyint(percentOf * static_cast<double>(size) / 100.0));
      };
      percent = ImageAreaDiffPercent(reference, pixels, width, height, noise, scaled(aLeft, width),
                                     scaled(aTop, height), scaled(aWidth, width), scaled(aHeight, height));
    }
    const auto level = static_cast<uint8_t>(std::clamp(RoundToStep(percent, 1), 0.0, 255.0));
    if (level >= trigger) return hitHere();
    if (type == 0) reference.swap(pixels);
    return Step::Go;
  });
  if (end == WalkEnd::Abandoned) return;
  if (end == WalkEnd::Cancelled || end == WalkEnd::Failed) {
    complete(end == WalkEnd::Failed ? kResultFailed : kResultCancelled, -1, -1);
    return;
  }
  complete(kResultDone, hitDate, hitTime);
}

int16_t Rewindle::SearchNeighbour(bool forward, int32_t StartDate, int32_t starttime, int32_t EndDate, int32_t EndTime,
                                  int32_t& ResultDate, int32_t& ResultTime, bool DoLoadFrame) {
  Job job = beginJob();
  ResultDate = -1;
  ResultTime = -1;
  if (!job.db) return 0;
  BusyScope busy(m_busyKind);
  const WalkTexts texts = forward
                              ? WalkTexts{"ERROR: Unexpected block end at SearchNextFrame", "SearchNextFrame"}
                              : WalkTexts{"ERROR: Unexpected block end at SearchPreviousFrame", "SearchPreviousFrame"};
  const bool locatedIsCandidate = !forward && job.db->CompareBufferedFrameTime(StartDate, starttime) != 1;
  std::optional<Hit> found;
  const WalkEnd end = walk(job, StartDate, starttime, forward, locatedIsCandidate, false, busy, kBusyFrameSearch, texts,
                           [&](const WalkRecord& r) {
                             const FrameIndexRecord& rec = r.rec;
                             const bool outside = forward ? IsLater(rec.date, rec.time, EndDate, EndTime)
                                                          : IsLater(EndDate, EndTime, rec.date, rec.time);
                             if (!outside) found = keep(r);
                             return Step::Stop;
                           });
  if (end == WalkEnd::Abandoned) return kResultCancelled;
  busy.clear();
  if (end == WalkEnd::Cancelled) return kResultCancelled;
  if (end == WalkEnd::Failed) return kResultFailed;
  if (found) {
    if (DoLoadFrame) loadHit(*found, found->rec.motion);
    ResultDate = found->rec.date;
    ResultTime = found->rec.time;
  }
  return kResultDone;
}

int16_t Rewindle::SearchNextFrame(int32_t StartDate, int32_t starttime, int32_t EndDate, int32_t EndTime,
                                  uint8_t /*DetectorType*/, int32_t& ResultDate, int32_t& ResultTime,
                                  bool DoLoadFrame) {
  return SearchNeighbour(true, StartDate, starttime, EndDate, EndTime, ResultDate, ResultTime, DoLoadFrame);
}

int16_t Rewindle::SearchPreviousFrame(int32_t StartDate, int32_t starttime, int32_t EndDate, int32_t EndTime,
                                      uint8_t /*DetectorType*/, int32_t& ResultDate, int32_t& ResultTime,
                                      bool DoLoadFrame) {
  return SearchNeighbour(false, StartDate, starttime, EndDate, EndTime, ResultDate, ResultTime, DoLoadFrame);
}

}  // namespace varnel
