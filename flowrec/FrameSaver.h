#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/bvcontainers/BvObjectList.h"
#include "components/recordformat/SegmentRecord.h"
#include "flowrec/RecordingFiles.h"
#include "platform/Clock.h"

namespace varnel {

class VarnelFrame;

// Writes the frames waiting in the control's queue into the current
// recording: spreads their stamps over the time since the previous call,
// thins image frames to the save interval, keeps the saved stamps strictly
// increasing, starts and extends segments, and writes the frame data, index
// records and segment record (in that order) with as few writes as the write
// system allows. Rolls over to a new recording when a frame does not fit.
class FrameSaver {
 public:
  using FrameQueue = BvObjectList<VarnelFrame>;

  // Reports at most this often (in days) for write failures.
  static constexpr double kErrorReportInterval = 0.0003;
  // After a failed open of the recording's files the next save calls skip
  // the open (their frames are lost as in a failed one) until this long has
  // passed, doubled after each further failure up to the maximum: tries at
  // 0, 0.25, 0.75, 1.75, 3.75 s, then every 2 s. A new run tries at once.
  static constexpr double kFirstOpenBackoff = 0.25;  // seconds
  static constexpr double kMaxOpenBackoff = 2.0;

  explicit FrameSaver(std::shared_ptr<const platform::Clock> clock = platform::Clock::system());

  // Reports (level, text); the control raises them as its DebugEvent.
  std::function<void(uint8_t level, const std::string& text)> onDebugEvent;
  // Called for every frame taken from the queue, saved or dropped (the
  // control ticks its save-rate counter).
  std::function<void()> onFrameTaken;
  // Called when a write or open failed for lack of space on the recording's
  // drive (ENOSPC, EDQUOT), so the host can make room at once.
  std::function<void()> onNoSpace;

  // -1 when saving is off (nothing happens); otherwise SaveFrame, then the
  // lost-frame report (" frames lost.", level 4) and framesLost = 0.
  int32_t ForcedSave(RecordingFiles& files, FrameQueue& queue, int32_t frameNumber, int32_t saveInterval, bool doSave,
                     int32_t& framesLost);
  // Empties the queue into the files; answers the number of frames written
  // into the files by this call (0 after a failure). frameNumber is the
  // control's newest frame number: negative means no frame has arrived yet.
  int32_t SaveFrame(RecordingFiles& files, FrameQueue& queue, int32_t frameNumber, int32_t saveInterval);

  // Start of a run: nothing of an earlier run is reported as the segment.
  void resetForRun();
  // frame, queued, is the first after a gap in the stream (a new run or
  // connection, a stretch the schedule did not record): it keeps its arrival
  // stamp, and the save interval counts from it.
  void startRunAt(std::shared_ptr<const VarnelFrame> frame);

  // The current segment as the last save call left it.
  void GetCurrentID2Data(int32_t& StartDate, int32_t& starttime, int32_t& StartFrame, int32_t& EndDate,
                         int32_t& EndTime, int32_t& EndFrame, std::string& FileName, int32_t& FileSize) const;
  int64_t binFileSize() const { return m_binFileSize; }

  // Adds add seconds to (date, seconds), carrying whole days so that
  // 0 <= seconds < 86400.
  static void AddSecondsToDatePair(double& date, double& seconds, double add);
  // Seconds from one (date, seconds of the day) pair to another.
  static double secondsBetween(double fromDate, double fromTime, double toDate, double toTime);
  // Local now as packed date and packed time (milliseconds cut, not rounded).
  void GetNowYMDAndHMS(int32_t& ymd, int32_t& hms) const;

  double lastSavedDate() const { return m_lastSavedDate; }
  double lastSavedTime() const { return m_lastSavedTime; }
  void setLastSaved(double date, double time) {
    m_lastSavedDate = date;
    m_lastSavedTime = time;
  }
  double saveAccumulator() const { return m_saveAccumulator; }
  void setSaveAccumulator(double value) { m_saveAccumulator = value; }

 private:
  struct Call;
  // What a failed call puts back: the positions and segment state as they
  // were after the last index records that reached the disk (the segment's
  // file name is kept by the call itself, only when a segment begins).
  struct Checkpoint {
    int32_t recordIndex = 0;
    int64_t binPosition = 1;
    int32_t segmentIndex = -1;
    bool newSegment = true;
    SegmentRecord segment;
    // Whole records, not a count: a failed call may have moved the end
    // fields of the last one.
    std::vector<SegmentRecord> unwritten;
    int32_t firstUnwritten = 0;
  };
  Checkpoint checkpoint(const RecordingFiles& files) const;
  // Where the frame given to startRunAt waits in the queue; -1 when none.
  int32_t runStartIndex(const FrameQueue& queue);
  void restore(RecordingFiles& files, Call& call);
  // Moves the current segment's end (and that of its record while unwritten)
  // to the last frame collected, stamped (ymd, hms).
  void endSegmentAt(const RecordingFiles& files, int32_t ymd, int32_t hms);
  bool ensureOpen(RecordingFiles& files);
  // Writes the collected `.bin` bytes, then the collected index records.
  bool flushBatch(RecordingFiles& files, Call& call);
  bool writeBin(RecordingFiles& files, Call& call);
  // Ends a call whose open or write failed: the frames of the call not yet
  // in `.idx` are lost, but they use up no room in the recording and start
  // no segment; recording goes on where the last written frame ended, and
  // the current segment's record is written whole by the next call. A time
  // rollover the call met is kept for the next call.
  int32_t failCall(RecordingFiles& files, Call& call, int32_t rollover);
  bool rolloverPending(const RecordingFiles& files) const {
    return m_rolloverDue != RecordingFiles::kFits && m_rolloverFile == files.basePath();
  }
  void noteFailure(int32_t error) const;
  void reportWriteError(const std::string& text);
  void debug(uint8_t level, const std::string& text) const;

  std::shared_ptr<const platform::Clock> m_clock;

  double m_lastSavedDate = 0;
  double m_lastSavedTime = 0;
  double m_saveAccumulator = 0;
  double m_lastErrorReport = 0;

  SegmentRecord m_segment;  // the current segment, as last written
  std::string m_segFileName;
  int64_t m_binFileSize = 0;

  // Segment records begun in calls whose `.id2` write did not happen; they
  // are written whole by the next call that gets that far.
  std::vector<SegmentRecord> m_unwritten;
  int32_t m_firstUnwritten = 0;
  std::string m_unwrittenFile;

  // The limit code of a rollover that a failed call met, kFits when none. A
  // time limit cannot be asked again: the first answer already moved the
  // recording's start time on to the next period.
  int32_t m_rolloverDue = RecordingFiles::kFits;
  std::string m_rolloverFile;

  // The frame given to startRunAt, until a call takes it from the queue.
  std::shared_ptr<const VarnelFrame> m_runStart;

  // Seconds to wait after the last failed open (0: the last open worked),
  // and the local time of that failure in seconds.
  double m_openBackoff = 0;
  double m_openFailedAt = 0;

  // The `.bin` bytes of the call: views of the frames' own data, written
  // with one gather write; the frames are held until then.
  std::vector<std::shared_ptr<VarnelFrame>> m_batchFrames;
  std::vector<std::string_view> m_batchData;
  std::string m_idxBytes;
  std::string m_segBytes;
};

}  // namespace varnel
