#include "rewindle/Rewindle.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "common/PackedDateTime.h"
#include "components/recordformat/FrameDataType.h"
#include "components/recordformat/FrameIndexRecord.h"
#include "components/recordformat/RecordingFileNames.h"
#include "rewindle/PlaybackDates.h"

namespace varnel {
Rewindle::Rewindle(std::shared_ptr<const platform::Clock> clock) : m_clock(std::move(clock)) {
  m_timer1.setInterval(30);
  m_timer1.onTimer = [this] { Timer1_Timer(); };
  m_bigFunctionTimer.setInterval(100);
  m_bigFunctionTimer.onTimer = [this] { BigFunctionTimer_Timer(); };
  m_bigFunctionTimer.setClientWork(true);  // a client's job: it nests no deeper than client handlers
  ResetEngine();
}

Rewindle::~Rewindle() {
  // A job still running up the stack sees the new generation and ends.
  ++m_generation;
  if (m_viewing && m_playbackDB) m_playbackDB->detachViewer();
}

void Rewindle::debug(uint8_t level, const std::string& text) const {
  if (DebugEvent) DebugEvent(level, text);
}

void Rewindle::raise(const std::function<void()>& event) const {
  if (event) event();
}

double Rewindle::clockSeconds() const { return static_cast<double>(static_cast<float>(m_clock->now().seconds)); }

void Rewindle::nowYMDAndHMS(int32_t& ymd, int32_t& hms) const {
  const platform::LocalDateTime now = m_clock->now();
  ymd = DateToYMD(static_cast<double>(now.day));
  hms = SecondsToHMSms(now.seconds);
}

void Rewindle::ResetEngine() {
  m_jobQueued = false;
  m_intervalMS = 0;
  m_timer1.setEnabled(false);
  m_loadPending = false;
  CancelBigFunction();
  std::string().swap(m_frameData);  // a released element keeps no frame's room
  m_frameDataType = 0;
  m_loadedFileId = -1;
  m_loadedPosition = 0;
  m_loadedRecord = 0;
  m_isFree = true;
  m_engineID = -1;
  m_engineName.clear();
  // A job of the previous user still running ends without a result.
  ++m_generation;
  m_busyKind = kNotBusy;
  if (m_viewing && m_playbackDB) m_playbackDB->detachViewer();
  m_viewing = false;
  m_playbackDB.reset();
  std::string().swap(m_jobFilter);
  std::vector<std::string>().swap(m_jobFilters);
}

size_t Rewindle::heldBytes() const {
  // Short strings live inside the object: only room outside it counts.
  const auto room = [](const std::string& s) { return s.capacity() > std::string().capacity() ? s.capacity() : 0; };
  size_t n = room(m_frameData) + room(m_jobFilter);
  for (const std::string& f : m_jobFilters) n += room(f);
  return n;
}

void Rewindle::wake() {
  // Enabling an enabled timer would re-arm it: requests faster than the
  // tick would then hold every tick back.
  if (m_viewing && !m_timer1.enabled()) m_timer1.setEnabled(true);
}

void Rewindle::InitEngine(int16_t EngineID, const std::string& EngineName) {
  ++m_generation;
  m_intervalMS = 0;
  m_loadPending = false;
  m_busyKind = kNotBusy;
  m_current.position = -1;
  m_current.time = 0;
  m_current.date = 0;
  m_current.requestedTime = 0;
  m_current.requestedDate = 0;
  m_isFree = false;
  m_engineID = EngineID;
  m_engineName = EngineName;
  debug(3, "Initialized.");
}

bool Rewindle::Connect(std::shared_ptr<VarnelDB> PlaybackDB) {
  if (!PlaybackDB) return false;
  // A running job belongs to the index connected before: it ends silently,
  // and the element must not stay busy after it.
  ++m_generation;
  m_busyKind = kNotBusy;
  m_jobQueued = false;
  m_intervalMS = 0;
  if (m_viewing && m_playbackDB) m_playbackDB->detachViewer();
  m_playbackDB = std::move(PlaybackDB);
  m_playbackDB->attachViewer();
  m_viewing = true;
  m_engineID = m_playbackDB->GetNGNID();
  m_loadPending = true;
  m_timer1.setEnabled(true);
  return true;
}

void Rewindle::ReleaseNGN() {
  m_intervalMS = 0;
  debug(3, "Released.");
  ResetEngine();
}

void Rewindle::CancelBigFunction() { m_cancel = true; }

int32_t Rewindle::GetData(uint8_t& DataType, std::string& data, uint8_t& Motion) const {
  DataType = m_frameDataType;
  data = m_frameData;
  Motion = m_frameMotion;
  return m_loadedRecord;
}

void Rewindle::GetCurrentFrameDateTime(int32_t& FrameDate, int32_t& frameTime) const {
  FrameDate = m_current.requestedDate;
  frameTime = m_current.requestedTime;
}

int32_t Rewindle::presentBlock(const VarnelDB& db, int32_t block, int32_t step, int32_t floor, FileBlockRecord& fb) {
  for (; block > floor && block <= db.GetBlockCount(); block += step) {
    fb = db.GetFileBlock(block);
    if (fb.fileId < 1) continue;
    struct stat st {};
    if (::stat(RecordingFileNames::path(db.GetFileName(fb.fileId), RecordingFileNames::kIndex).c_str(), &st) != 0 &&
        errno == ENOENT)
      continue;
    return block;
  }
  fb = FileBlockRecord{};
  return -1;
}

int32_t Rewindle::FindTimeFrameRecord(const VarnelDB& db, int32_t date, int32_t time, FrameLocation& location) {
  location.position = -1;
  location.requestedDate = date;
  location.requestedTime = time;
  int32_t block = db.GetBlockIndex(date, time);
  FileBlockRecord fb;
  // The index's reader keeps the pages read: a probe costs no system call
  // once its page is known. Records past the block's last are not asked for.
  char rec[FrameIndexRecord::kSize];
  const auto readRecord = [&](int32_t r) {
    return r >= 0 && db.ReadIndexRecord(fb.fileId, r, fb.lastRecord, rec) == 0;
  };
  const auto record = [&] { return FrameIndexRecord::fromBytes(std::string_view(rec, sizeof rec)); };
  // A recording whose files vanished holds no frame: the frame at or
  // before the moment is then the last one of a block before it.
  while (block >= 1) {
    fb = db.GetFileBlock(block);
    const int code =
        fb.fileId >= 1 ? db.ReadIndexRecord(fb.fileId, std::max(fb.lastRecord, 0), fb.lastRecord, rec) : ENOENT;
    // Any other failure is the block's: its reads below report it.
    if (code != ENOENT) break;
    block = presentBlock(db, block - 1, -1, db.GetBlockOffset(), fb);
  }
  location.block = block;
  if (block == -1) return -1;
  location.fileId = fb.fileId;

  // Slots whose write failed hold no frame (position below 1, stamp 0):
  // the search runs over the frames only, whose stamps rise.
  // The first record from r up to hi that holds a frame, left in rec; -1
  // when none, -2 on a read failure.
  const auto firstFrameFrom = [&](int32_t r, int32_t hi) -> int32_t {
    for (int64_t at = r; at <= hi; ++at) {
      if (!readRecord(static_cast<int32_t>(at))) return -2;
      if (record().holdsFrame()) return static_cast<int32_t>(at);
    }
    return -1;
  };
  const auto notLater = [&] {
    const auto r = record();
    return !IsLater(r.date, r.time, date, time);
  };
  int32_t result = -1;
  // The last frame of the block not later than the moment: the common case
  // (the present moment) costs one read.
  int32_t lo = fb.firstRecord;
  int32_t hi = fb.lastRecord;
  if (!readRecord(hi)) return -1;
  if (hi < lo) {
    result = notLater() ? hi : lo;  // a damaged block: the walks report its end
  } else if (record().holdsFrame() && notLater()) {
    result = hi;
  } else {
    // Frames mostly come at a steady rate: the first probe is where the
    // moment would lie at the block's average rate, the next ones gallop
    // away from it until the frame is bracketed, then halve. Any probe
    // inside [lo, hi] keeps the search exact; this one touches a page or
    // two instead of one per halving.
    const double first = YMDAndHMSToDate(fb.firstDate, fb.firstTime);
    const double span = YMDAndHMSToDate(fb.lastDate, fb.lastTime) - first;
    const double share = span > 0 ? (YMDAndHMSToDate(date, time) - first) / span : 0.5;
    int32_t mid = lo + static_cast<int32_t>(std::clamp(share, 0.0, 1.0) * (int64_t{hi} - lo));
    int side = 0;  // of the last probe: 1 not later, -1 later
    bool bracketed = false;
    int64_t gallop = 1;
    while (lo <= hi) {
      const int32_t m = firstFrameFrom(mid, hi);
      if (m == -2) return -1;
      const int now = m >= 0 && notLater() ? 1 : -1;
      bracketed = bracketed || (side != 0 && now != side);
      side = now;
      if (now > 0) {
        result = m;
        if (const auto f = record(); f.date == date && f.time == time) break;
        lo = m + 1;
      } else {
        hi = mid - 1;  // every frame from mid on is later, or there is none
      }
      if (lo > hi) break;
      if (bracketed) {
        mid = static_cast<int32_t>(int64_t{lo} + (int64_t{hi} - lo) / 2);
      } else {
        mid = static_cast<int32_t>(side > 0 ? std::min<int64_t>(hi, lo + gallop - 1)
                                            : std::max<int64_t>(lo, hi - gallop + 1));
        gallop *= 2;
      }
    }
    // Even the block's first frame is later: that frame. A block without
    // any frame: its first slot, which shows no data.
    if (result < 0) {
      const int32_t m = firstFrameFrom(fb.firstRecord, fb.lastRecord);
      if (m == -2) return -1;
      result = m >= 0 ? m : fb.firstRecord;
    }
  }
  if (!readRecord(result)) return -1;
  location.setRecord(record(), result);
  return result;
}

void Rewindle::locateCurrent(int32_t date, int32_t time) {
  if (m_playbackDB) {
    FindTimeFrameRecord(*m_playbackDB, date, time, m_current);
    return;
  }
  m_current.position = -1;
  m_current.requestedDate = date;
  m_current.requestedTime = time;
}

void Rewindle::SeekTimeFrame(int32_t date, int32_t time) {
  const double t0 = clockSeconds();
  const double since = clockSeconds() - m_lastLocateClock;
  if (date == m_current.requestedDate && time == m_current.requestedTime && since >= 0 && since < 10) return;
  locateCurrent(date, time);
  m_lastLocateClock = clockSeconds();
  m_lastLocateMs = (m_lastLocateClock - t0) * 1000;
}

void Rewindle::LoadFrameData(const FrameLocation& location, bool raiseEvents) {
  const auto showNoData = [&] {
    if (m_loadedFileId == -2 && m_frameDataType == FrameDataType::kNoFrameFound) {
      if (raiseEvents) raise(SameData);
      return;
    }
    m_frameData.clear();
    m_frameDataType = FrameDataType::kNoFrameFound;
    m_loadedFileId = -2;
    m_loadedPosition = 1;
    m_loadedRecord = 1;
    m_frameMotion = 0;
    raise(DataReady);
  };
  if (!m_playbackDB) {
    showNoData();
    return;
  }
  // The local time is only needed with a buffered frame (and costs a time
  // zone conversion).
  const auto showable = [&](int32_t bDate, int32_t bTime) {
    if (IsLater(bDate, bTime, location.requestedDate, location.requestedTime) ||
        !IsLater(bDate, bTime, location.date, location.time))
      return false;
    int32_t nowDate = 0;
    int32_t nowTime = 0;
    nowYMDAndHMS(nowDate, nowTime);
    return !IsLater(location.requestedDate, location.requestedTime, nowDate, nowTime);
  };
  // The newest frame that the index holds and the files do not yet.
  if (m_playbackDB->HasBufferedFrame()) {
    uint8_t type = 0;
    int32_t bDate = 0;
    int32_t bTime = 0;
    m_playbackDB->GetBufferedFrameStamp(type, bDate, bTime);
    const std::string& data = m_playbackDB->BufferedFrameData();
    if (showable(bDate, bTime)) {
      if (m_frameData.size() == data.size() && m_loadedFileId == -3 && m_bufferedDate == bDate &&
          m_bufferedTime == bTime) {
        if (raiseEvents) raise(SameData);
        return;
      }
      m_frameDataType = type;
      m_frameData.assign(data);
      m_bufferedDate = bDate;
      m_bufferedTime = bTime;
      m_loadedFileId = -3;
      m_loadedPosition = bTime;
      m_loadedRecord = bTime;
      m_frameMotion = 0;
      if (raiseEvents) raise(DataReady);
      return;
    }
  }
  // The buffered frame stays on show after the index wrote it away.
  if (m_loadedFileId == -3 && showable(m_bufferedDate, m_bufferedTime)) {
    if (raiseEvents) raise(SameData);
    return;
  }
  // Nothing recorded there.
  if (location.position < 1) {
    showNoData();
    return;
  }
  // A recorded frame.
  m_frameMotion = location.motion;
  if (m_loadedFileId == location.fileId && m_loadedRecord == location.recordNumber) {
    if (raiseEvents) raise(SameData);
    return;
  }
  m_frameDataType = location.dataType;
  m_loadedFileId = location.fileId;
  m_loadedPosition = location.position;
  m_loadedRecord = location.recordNumber;
  const int64_t offset = int64_t{location.position} - 1;
  // Never more than the file holds: a damaged length cannot make a huge buffer.
  const int64_t end = offset + location.length;
  const bool readable = location.length >= 0 && m_playbackDB->DataLength(location.fileId, end) >= end;
  size_t got = 0;
  if (readable) m_frameData.resize(static_cast<size_t>(location.length));
  if (!readable || m_playbackDB->ReadData(location.fileId, m_frameData.data(), m_frameData.size(), offset, got) != 0 ||
      got != m_frameData.size()) {
    m_frameDataType = 0;
    m_frameData.clear();
    return;
  }
  if (raiseEvents) raise(DataReady);
}

void Rewindle::GetTimeFrameData(int32_t FrameDate, int32_t frameTime, int32_t& ReferenceFrameID,
                                std::string& ResultData, uint8_t& ResultDataType) {
  m_intervalMS = 0;
  locateCurrent(FrameDate, frameTime);
  LoadFrameData(m_current, false);
  ResultDataType = m_frameDataType;
  ResultData = ReferenceFrameID == m_current.position ? std::string() : m_frameData;
  ReferenceFrameID = m_current.position;
}

void Rewindle::LoadTimeFrame(int32_t FrameDate, int32_t frameTime) {
  m_intervalMS = 0;
  m_loadPending = true;
  wake();
  SeekTimeFrame(FrameDate, frameTime);
}

void Rewindle::LoadTimeFrameEx(int32_t FrameDate, int32_t frameTime, int32_t IntervalMS) {
  m_loadPending = true;
  wake();
  if (FrameDate != m_current.requestedDate || frameTime != m_current.requestedTime) {
    locateCurrent(FrameDate, frameTime);
  }
  m_intervalMS = IntervalMS;
}

void Rewindle::Timer1_Timer() {
  if (!m_timer1.enabled()) return;
  playTick();
  // Nothing to show, play or report: the tick goes off until work comes,
  // so thousands of idle tracks cost nothing.
  if (m_busyKind == kNotBusy && !m_loadPending && m_intervalMS == 0 && !m_jobQueued && m_runningJobs == 0)
    m_timer1.setEnabled(false);
}

void Rewindle::playTick() {
  if (m_busyKind != kNotBusy) {
    if (m_progress != m_lastProgressSent) {
      m_lastProgressSent = m_progress;
      if (ProgressEvent) ProgressEvent(m_progress);
    }
    return;
  }
  if (m_loadPending) {
    m_loadPending = false;
    LoadFrameData(m_current, true);
  }
  if (m_intervalMS == 0) return;
  const double clock = clockSeconds();
  double elapsed = clock - m_stepClock;
  if (elapsed < 0 || elapsed > 10) {
    m_stepClock = clock;
    elapsed = 0;
  }
  if (elapsed * 1000 <= std::fabs(static_cast<double>(m_intervalMS))) return;
  m_stepClock = clock;
  double d = YMDToDate(m_current.requestedDate);
  double t = HMSmsToSeconds(m_current.requestedTime);
  if (m_intervalMS < 0) {
    t -= elapsed;
    if (t < 0) {
      t += 86400;
      d -= 1;
    }
  } else {
    t += elapsed;
    if (t >= 86400) {
      t -= 86400;
      d += 1;
    }
  }
  SeekTimeFrame(DateToYMD(d), SecondsToHMSms(t));
  m_loadPending = false;
  LoadFrameData(m_current, true);
}

int16_t Rewindle::SearchText(int32_t StartDate, int32_t starttime, int32_t EndDate, int32_t EndTime, bool CaseSensitive,
                             const std::string& SearchFilter, bool DoLoadFrame) {
  m_jobCaseSensitive = CaseSensitive;
  m_jobFilter = SearchFilter;
  m_jobDoLoadFrame = DoLoadFrame;
  queueJob(kJobSearchText, StartDate, starttime, EndDate, EndTime);
  return 0;
}

int16_t Rewindle::CountText(int32_t StartDate, int32_t starttime, int32_t EndDate, int32_t EndTime, bool CaseSensitive,
                            const std::vector<std::string>& SearchFilters) {
  if (SearchFilters.size() > kMaxCountFilters + 1) return -1;
  size_t bytes = 0;
  for (const std::string& f : SearchFilters) bytes += f.size();
  if (bytes > kMaxCountFilterBytes) return -1;
  m_jobCaseSensitive = CaseSensitive;
  m_jobFilters = SearchFilters;
  queueJob(kJobCountText, StartDate, starttime, EndDate, EndTime);
  return 0;
}

int16_t Rewindle::SearchMotion(int32_t StartDate, int32_t starttime, int32_t EndDate, int32_t EndTime,
                               uint8_t DetectorType, uint8_t DetectorCompression, uint8_t areaLeft, uint8_t areaTop,
                               uint8_t areaWidth, uint8_t areaHeight, uint8_t DetectorNoise, uint8_t DetectorTrigger) {
  m_detectorType = DetectorType;
  const bool known =
      DetectorCompression == 1 || DetectorCompression == 2 || DetectorCompression == 4 || DetectorCompression == 8;
  m_detectorCompression = known ? DetectorCompression : 8;
  m_areaLeft = areaLeft;
  m_areaTop = areaTop;
  m_areaWidth = areaWidth;
  m_areaHeight = areaHeight;
  m_detectorNoise = DetectorNoise;
  m_detectorTrigger = DetectorTrigger;
  queueJob(kJobSearchMotion, StartDate, starttime, EndDate, EndTime);
  return 0;
}

void Rewindle::queueJob(uint8_t kind, int32_t startDate, int32_t startTime, int32_t endDate, int32_t endTime) {
  m_jobStartDate = startDate;
  m_jobStartTime = startTime;
  m_jobEndDate = endDate;
  m_jobEndTime = endTime;
  m_jobKind = kind;
  m_jobQueued = true;
  wake();  // the job's progress goes out on the tick
  m_bigFunctionTimer.setEnabled(true);
}

void Rewindle::BigFunctionTimer_Timer() {
  m_bigFunctionTimer.setEnabled(false);
  if (!m_jobQueued) return;
  if (m_runningJobs > 0) {
    // One job at a time: the queued one starts after the running one ends.
    m_bigFunctionTimer.setEnabled(true);
    return;
  }
  m_jobQueued = false;
  ++m_runningJobs;
  switch (m_jobKind) {
    case kJobSearchText:
      DoSearchText(CompareYMDAndHMS(m_jobStartDate, m_jobStartTime, m_jobEndDate, m_jobEndTime) == 1);
      break;
    case kJobSearchMotion:
      DoSearchMotion();
      break;
    case kJobCountText:
      DoCountText();
      break;
    default:
      break;
  }
  --m_runningJobs;
}

}  // namespace varnel
