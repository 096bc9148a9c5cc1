#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/varneldb/FileBlockRecord.h"
#include "components/varneldb/VarnelDB.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/Timer.h"
#include "rewindle/FrameLocation.h"

namespace varnel {

class BusyScope;

// The playback control: one element plays back one track of recorded frames
// through the track's recording index (VarnelDB). It locates and loads the
// frame of a moment, plays on at recorded speed, runs text searches and
// counts and motion searches as queued jobs, and the next/previous frame
// searches and the graphs inside the call. Jobs let pending events run
// between their steps; a release of the element ends a running job without
// its result reaching the next user (generation counter).
class Rewindle {
 public:
  explicit Rewindle(std::shared_ptr<const platform::Clock> clock = platform::Clock::system());
  ~Rewindle();
  Rewindle(const Rewindle&) = delete;
  Rewindle& operator=(const Rewindle&) = delete;

  // The kinds of queued job; SearchComplete reports its job's kind.
  static constexpr uint8_t kJobSearchText = 1;
  static constexpr uint8_t kJobSearchMotion = 2;
  static constexpr uint8_t kJobCountText = 3;
  // What the element is busy with (busyKind()).
  static constexpr uint8_t kNotBusy = 0;
  static constexpr uint8_t kBusyGraph = 1;
  static constexpr uint8_t kBusyFrameSearch = 2;  // motion search, next and previous frame
  static constexpr uint8_t kBusyTextSearch = 3;
  static constexpr uint8_t kBusyTextCount = 4;
  // SearchComplete's result codes, also the next/previous searches'.
  static constexpr int16_t kResultDone = 0;
  static constexpr int16_t kResultCancelled = -1;
  // A read of the recording files failed (a level-10 debug text says
  // which): what was found or counted so far is no answer for the range.
  static constexpr int16_t kResultFailed = -2;

  // --- events ---
  std::function<void(uint8_t level, const std::string& text)> DebugEvent;
  std::function<void()> DataReady;
  std::function<void()> SameData;
  std::function<void(uint8_t progress)> ProgressEvent;
  std::function<void(uint8_t searchType, int16_t resultCode, int32_t resultDate, int32_t resultTime, bool doLoadFrame,
                     const std::vector<int32_t>& countResults)>
      SearchComplete;

  // --- members ---
  void CancelBigFunction();
  int16_t SearchText(int32_t StartDate, int32_t starttime, int32_t EndDate, int32_t EndTime, bool CaseSensitive,
                     const std::string& SearchFilter, bool DoLoadFrame);
  // The most filters of one count and their total length: a count holds
  // each filter parsed (a few times its length) beside one shared working
  // memory, all given back when it ends.
  static constexpr size_t kMaxCountFilters = 1024;
  static constexpr size_t kMaxCountFilterBytes = 262144;
  // Filters 1..size-1 are counted; entry 0 is not used. -1 (nothing
  // queued) for more or longer filters than the bounds above.
  int16_t CountText(int32_t StartDate, int32_t starttime, int32_t EndDate, int32_t EndTime, bool CaseSensitive,
                    const std::vector<std::string>& SearchFilters);
  int16_t SearchMotion(int32_t StartDate, int32_t starttime, int32_t EndDate, int32_t EndTime, uint8_t DetectorType,
                       uint8_t DetectorCompression, uint8_t areaLeft, uint8_t areaTop, uint8_t areaWidth,
                       uint8_t areaHeight, uint8_t DetectorNoise, uint8_t DetectorTrigger);
  int16_t SearchNextFrame(int32_t StartDate, int32_t starttime, int32_t EndDate, int32_t EndTime, uint8_t DetectorType,
                          int32_t& ResultDate, int32_t& ResultTime, bool DoLoadFrame);
  int16_t SearchPreviousFrame(int32_t StartDate, int32_t starttime, int32_t EndDate, int32_t EndTime,
                              uint8_t DetectorType, int32_t& ResultDate, int32_t& ResultTime, bool DoLoadFrame);
  int16_t BuildDataGraphData(int32_t StartDate, int32_t starttime, int32_t EndDate, int32_t EndTime,
                             int16_t ResultLength, std::vector<uint8_t>& MaxResult, std::vector<uint8_t>& MinResult,
                             std::vector<uint8_t>& MidResult);
  int16_t BuildMotionGraphData(int32_t StartDate, int32_t starttime, int32_t EndDate, int32_t EndTime,
                               int16_t ResultLength, std::vector<uint8_t>& MaxResult, std::vector<uint8_t>& MinResult,
                               std::vector<uint8_t>& MidResult);
  void LoadTimeFrame(int32_t FrameDate, int32_t frameTime);
  double GetLastFrameSearchTime() const { return m_lastLocateMs; }
  void LoadTimeFrameEx(int32_t FrameDate, int32_t frameTime, int32_t IntervalMS);
  void GetCurrentFrameDateTime(int32_t& FrameDate, int32_t& frameTime) const;
  void GetTimeFrameData(int32_t FrameDate, int32_t frameTime, int32_t& ReferenceFrameID, std::string& ResultData,
                        uint8_t& ResultDataType);
  bool IsFree() const { return m_isFree; }
  std::string GetNGNName() const { return m_engineName; }
  void InitEngine(int16_t EngineID, const std::string& EngineName);
  int32_t GetData(uint8_t& DataType, std::string& data, uint8_t& Motion) const;
  void ReleaseNGN();
  // False (nothing changes) without an index object.
  bool Connect(std::shared_ptr<VarnelDB> PlaybackDB);

  // --- timer ticks (the timers call them; hosts and tests may too) ---
  void Timer1_Timer();
  void BigFunctionTimer_Timer();

  // --- state, for the host's views ---
  int16_t engineID() const { return m_engineID; }
  uint8_t busyKind() const { return m_busyKind; }
  uint8_t progress() const { return m_progress; }
  int32_t intervalMS() const { return m_intervalMS; }
  bool loadPending() const { return m_loadPending; }
  bool jobQueued() const { return m_jobQueued; }
  const FrameLocation& current() const { return m_current; }
  int32_t loadedFileId() const { return m_loadedFileId; }
  bool timer1Enabled() const { return m_timer1.enabled(); }
  bool bigFunctionTimerEnabled() const { return m_bigFunctionTimer.enabled(); }
  // The room the element keeps for its frame and its queued job.
  size_t heldBytes() const;
  bool connected() const { return m_playbackDB != nullptr; }

  // Locates into location the last record at or before (date, time) of the
  // index; answers the record number, -1 when nothing was located.
  static int32_t FindTimeFrameRecord(const VarnelDB& db, int32_t date, int32_t time, FrameLocation& location);

 private:
  // One running job, search or graph.
  struct Job {
    std::shared_ptr<VarnelDB> db;  // kept: the element may connect elsewhere meanwhile
    uint64_t generation = 0;
    uint32_t steps = 0;
    std::chrono::steady_clock::time_point eventsRan;  // the wall clock: the job's pace, not the playback's
    int32_t toProgress = 20;                          // examined records until the progress follows
    size_t work = 0;                                  // bytes gone over since events last ran (heavy steps)
    double startValue = 0;
    double endValue = 0;
    bool abandoned = false;
  };
  struct DataWindow;
  enum class WalkEnd { Stopped, NotFound, Failed, Cancelled, Abandoned };
  // What a walk's visit of a record answers: go on, stop, pass over the
  // rest of the record's recording (forgotten under the walk), or end the
  // walk with a read error.
  enum class Step { Go, Stop, PassOver, Fail };
  struct WalkTexts {
    std::string blockEnd;
    std::string name;  // "SearchText", ...
  };
  // One record of an index walk.
  struct WalkRecord {
    int32_t record;
    // The walk's own copy, not copied again: a copy of the 18 bytes just
    // parsed (stored in two parts) stalls the load that reads them back.
    const FrameIndexRecord& rec;
    const FileBlockRecord* block;
    int32_t blockIndex;
  };
  // A record kept after its walk ended.
  struct Hit {
    int32_t fileId;
    int32_t blockIndex;
    int32_t record;
    FrameIndexRecord rec;
  };

  void ResetEngine();
  // Turns the tick on for work to come; an idle element's tick is off.
  void wake();
  void playTick();
  // From block on, one step (+1 or -1) at a time, the first block that
  // still holds recording: blocks the index has forgotten and blocks whose
  // index file vanished are passed over like time without recording. -1
  // when none is left above floor (or past the last block). fb gets its record.
  static int32_t presentBlock(const VarnelDB& db, int32_t block, int32_t step, int32_t floor, FileBlockRecord& fb);
  // The index has forgotten the recording fileId that held block (deleted,
  // archived or recycled): a read of it failing with ENOENT is no error.
  static bool forgotten(const VarnelDB& db, int32_t block, int32_t fileId) {
    return db.GetFileBlock(block).fileId != fileId;
  }
  // FindTimeFrameRecord into m_current; nothing located without an index.
  void locateCurrent(int32_t date, int32_t time);
  void SeekTimeFrame(int32_t date, int32_t time);
  void LoadFrameData(const FrameLocation& location, bool raiseEvents);
  double clockSeconds() const;
  void nowYMDAndHMS(int32_t& ymd, int32_t& hms) const;
  void debug(uint8_t level, const std::string& text) const;
  void raise(const std::function<void()>& event) const;

  // The range and kind of a queued job (its own arguments are set first);
  // it replaces a job queued and not yet started.
  void queueJob(uint8_t kind, int32_t startDate, int32_t startTime, int32_t endDate, int32_t endTime);
  Job beginJob();
  // Pending events run at a job's first record step and then, at most
  // every this many steps, once a millisecond has passed since they last
  // ran: prompt enough for a cancel or a tick, rarely enough that a search
  // runs at disk speed (letting events run costs more than searching a
  // few hundred records).
  static constexpr uint32_t kEventStride = 64;
  static constexpr std::chrono::microseconds kEventInterval{1000};
  // Lets events run at the cadence; false when cancelled or released.
  bool yieldAndCheck(Job& job) {
    if (job.steps++ % kEventStride == 0) {
      const auto now = std::chrono::steady_clock::now();
      if (job.steps == 1 || now - job.eventsRan >= kEventInterval) {
        letEventsRun();
        job.eventsRan = now;
      }
    }
    if (m_generation != job.generation) {
      job.abandoned = true;
      return false;
    }
    return !m_cancel;
  }
  // A step can be heavy (a count's filters over a large text): events
  // also run after every kWorkPerYield bytes gone over, whatever the time,
  // so that a cancel or a closed connection stops a count within
  // milliseconds. False when cancelled or released.
  static constexpr size_t kWorkPerYield = size_t{8} << 20;
  bool yieldForWork(Job& job, size_t bytes) {
    job.work += bytes;
    if (job.work >= kWorkPerYield) {
      job.work = 0;
      letEventsRun();
      job.eventsRan = std::chrono::steady_clock::now();
    }
    if (m_generation != job.generation) {
      job.abandoned = true;
      return false;
    }
    return !m_cancel;
  }
  void letEventsRun();
  // visit(const WalkRecord&) answers a Step. The walk sets
  // busy to busyKind once it has a record; an abandoned walk abandons busy.
  template <typename Visit>
  WalkEnd walk(Job& job, int32_t startDate, int32_t startTime, bool forward, bool locatedIsCandidate, bool stopAtOffset,
               BusyScope& busy, uint8_t busyKind, const WalkTexts& texts, Visit&& visit);
  // The frame's bytes from the window, read first when it does not hold
  // them: Go with the bytes, PassOver when the recording was forgotten
  // meanwhile, Fail on a read error.
  Step frameData(const VarnelDB& db, DataWindow& window, const WalkRecord& r, bool backward, const WalkTexts& texts,
                 std::string_view& out);
  Step readWindow(const VarnelDB& db, DataWindow& window, const WalkRecord& r, bool backward, const WalkTexts& texts,
                  std::string_view& out);
  // Counts an examined record; the progress follows at the 20th, 120th, ...
  void progressFor(Job& job, int32_t date, int32_t time) {
    if (--job.toProgress > 0) return;
    job.toProgress = 100;
    setProgress(job, date, time);
  }
  void setProgress(const Job& job, int32_t date, int32_t time);
  static Hit keep(const WalkRecord& r);
  void loadHit(const Hit& hit, uint8_t motion);

  void DoSearchText(bool backward);
  // One search per direction: the walk's and the visit's tests of the
  // direction are fixed at compile time, not made again for every record.
  template <bool Backward>
  void searchText();
  void DoCountText();
  void DoSearchMotion();
  int16_t SearchNeighbour(bool forward, int32_t StartDate, int32_t starttime, int32_t EndDate, int32_t EndTime,
                          int32_t& ResultDate, int32_t& ResultTime, bool DoLoadFrame);
  bool graphStart(int32_t StartDate, int32_t starttime, int32_t EndDate, int32_t EndTime, int16_t ResultLength,
                  std::vector<uint8_t>& MaxResult, std::vector<uint8_t>& MinResult, std::vector<uint8_t>& MidResult);

  std::shared_ptr<const platform::Clock> m_clock;
  std::shared_ptr<VarnelDB> m_playbackDB;
  bool m_viewing = false;  // m_playbackDB counts this element as a viewer

  std::string m_frameData;
  uint8_t m_frameDataType = 0;
  int16_t m_engineID = -1;
  std::string m_engineName;
  int32_t m_loadedFileId = -1;
  int32_t m_loadedPosition = 0;
  int32_t m_loadedRecord = 0;
  bool m_isFree = true;
  uint8_t m_frameMotion = 0;
  int32_t m_bufferedDate = 0;
  int32_t m_bufferedTime = 0;
  uint8_t m_progress = 0;
  uint8_t m_busyKind = 0;
  uint8_t m_lastProgressSent = 101;
  bool m_cancel = false;
  bool m_loadPending = false;
  int32_t m_intervalMS = 0;
  double m_lastLocateMs = 0;
  double m_stepClock = 0;
  double m_lastLocateClock = -1000;
  FrameLocation m_current;

  bool m_jobQueued = false;
  uint8_t m_jobKind = 0;
  int32_t m_jobStartDate = 0;
  int32_t m_jobStartTime = 0;
  int32_t m_jobEndDate = 0;
  int32_t m_jobEndTime = 0;
  bool m_jobCaseSensitive = false;
  std::string m_jobFilter;
  std::vector<std::string> m_jobFilters;
  bool m_jobDoLoadFrame = false;
  uint8_t m_detectorType = 0;
  uint8_t m_detectorCompression = 8;
  uint8_t m_areaLeft = 0;
  uint8_t m_areaTop = 0;
  uint8_t m_areaWidth = 100;
  uint8_t m_areaHeight = 100;
  uint8_t m_detectorNoise = 0;
  uint8_t m_detectorTrigger = 0;

  // Bumped by every reset and InitEngine: a job that sees another value
  // after letting events run belongs to an earlier user and ends silently.
  uint64_t m_generation = 0;
  int m_runningJobs = 0;

  platform::Timer m_timer1;
  platform::Timer m_bigFunctionTimer;
};

}  // namespace varnel
