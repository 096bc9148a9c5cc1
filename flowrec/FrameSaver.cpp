#include "flowrec/FrameSaver.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>

#include "common/PackedDateTime.h"
#include "components/recordformat/FrameDataType.h"
#include "components/recordformat/FrameIndexRecord.h"
#include "components/recordformat/RecordingFileNames.h"
#include "components/varnelbase/VarnelFrame.h"

namespace varnel {

namespace {

constexpr int64_t kIdxStep = 1048576;
constexpr int64_t kIdxCap = 104857600;
constexpr size_t kMaxBatchPieces = 1024;

}  // namespace

// Positions and counters of one save call.
struct FrameSaver::Call {
  int64_t batchBinPos = 0;  // `.bin` position of the first byte collected
  int64_t batchIdxPos = 0;  // `.idx` position of the first record collected
  double fileTime = 0;      // the recording's start time when the call began
  Checkpoint written;       // state after the last index records written
  // The segment file name before a segment began after `written`.
  bool segFileNameReplaced = false;
  std::string replacedSegFileName;
};

FrameSaver::FrameSaver(std::shared_ptr<const platform::Clock> clock) : m_clock(std::move(clock)) {}

void FrameSaver::debug(uint8_t level, const std::string& text) const {
  if (onDebugEvent) onDebugEvent(level, text);
}

double FrameSaver::secondsBetween(double fromDate, double fromTime, double toDate, double toTime) {
  return std::floor(toDate - fromDate) * 86400.0 + toTime - fromTime;
}

void FrameSaver::startRunAt(std::shared_ptr<const VarnelFrame> frame) { m_runStart = std::move(frame); }

int32_t FrameSaver::runStartIndex(const FrameQueue& queue) {
  if (!m_runStart) return -1;
  int32_t index = 0;
  for (const auto& frame : queue) {
    if (frame == m_runStart) return index;
    ++index;
  }
  m_runStart.reset();  // no longer queued (dropped or cleared)
  return -1;
}

void FrameSaver::resetForRun() {
  m_runStart.reset();
  m_openBackoff = 0;
  m_segment = SegmentRecord{};
  m_segFileName.clear();
  m_binFileSize = 0;
  m_unwritten.clear();
  m_unwrittenFile.clear();
  m_rolloverDue = RecordingFiles::kFits;
  m_rolloverFile.clear();
}

void FrameSaver::GetCurrentID2Data(int32_t& StartDate, int32_t& starttime, int32_t& StartFrame, int32_t& EndDate,
                                   int32_t& EndTime, int32_t& EndFrame, std::string& FileName,
                                   int32_t& FileSize) const {
  StartDate = m_segment.startDate;
  starttime = m_segment.startTime;
  StartFrame = m_segment.startFrame;
  EndDate = m_segment.endDate;
  EndTime = m_segment.endTime;
  EndFrame = m_segment.endFrame;
  FileName = m_segFileName;
  // A time-limited `.bin` may grow past what 32 bits hold (2000 MB of data
  // plus a growth step); it is then reported as the largest size they do.
  FileSize = static_cast<int32_t>(std::min<int64_t>(m_binFileSize, INT32_MAX));
}

void FrameSaver::AddSecondsToDatePair(double& date, double& seconds, double add) {
  seconds += add;
  const double days = std::floor(seconds / 86400.0);
  seconds -= days * 86400.0;
  date += days;
}

void FrameSaver::GetNowYMDAndHMS(int32_t& ymd, int32_t& hms) const {
  const platform::LocalDateTime now = m_clock->now();  // date and time of one moment
  const double whole = std::floor(now.seconds);
  const auto ms = static_cast<int32_t>((now.seconds - whole) * 1000.0);
  const auto s = static_cast<int32_t>(whole);
  const int32_t h = s / 3600;
  const int32_t m = (s - h * 3600) / 60;
  ymd = DateToYMD(now.day);
  hms = ms + (s % 60) * 1000 + m * 100000 + h * 10000000;
}

void FrameSaver::reportWriteError(const std::string& text) {
  const auto now = m_clock->now();
  const double nowValue = static_cast<double>(now.day) + now.seconds / 86400.0;
  if (nowValue - m_lastErrorReport > kErrorReportInterval) {
    m_lastErrorReport = nowValue;
    debug(10, text);
  }
}

void FrameSaver::noteFailure(int32_t error) const {
  if ((error == ENOSPC || error == EDQUOT) && onNoSpace) onNoSpace();
}

FrameSaver::Checkpoint FrameSaver::checkpoint(const RecordingFiles& files) const {
  return Checkpoint{files.recordIndex(), files.binPosition(), files.segmentIndex(), files.newSegment(),
                    m_segment,           m_unwritten,         m_firstUnwritten};
}

void FrameSaver::restore(RecordingFiles& files, Call& call) {
  const Checkpoint& point = call.written;
  if (call.segFileNameReplaced) {
    m_segFileName = std::move(call.replacedSegFileName);
    call.segFileNameReplaced = false;
  }
  files.setRecordIndex(point.recordIndex);
  files.setBinPosition(point.binPosition);
  files.setSegmentIndex(point.segmentIndex);
  files.setNewSegment(point.newSegment);
  m_segment = point.segment;
  m_unwritten = point.unwritten;
  m_firstUnwritten = point.firstUnwritten;
  // A segment that began in the call and kept some written frames ends at
  // the last of them.
  if (!point.newSegment && point.segmentIndex >= 0) m_segment.endFrame = point.recordIndex - 1;
}

void FrameSaver::endSegmentAt(const RecordingFiles& files, int32_t ymd, int32_t hms) {
  m_segment.endFrame = files.recordIndex() - 1;
  m_segment.endTime = hms;
  m_segment.endDate = ymd;
  if (m_unwritten.empty()) return;
  m_unwritten.back().endFrame = m_segment.endFrame;
  m_unwritten.back().endTime = m_segment.endTime;
  m_unwritten.back().endDate = m_segment.endDate;
}

int32_t FrameSaver::ForcedSave(RecordingFiles& files, FrameQueue& queue, int32_t frameNumber, int32_t saveInterval,
                               bool doSave, int32_t& framesLost) {
  if (!doSave) return -1;
  const int32_t n = SaveFrame(files, queue, frameNumber, saveInterval);
  if (framesLost > 0) {
    debug(4, std::to_string(framesLost) + " frames lost.");
    framesLost = 0;
  }
  return n;
}

bool FrameSaver::ensureOpen(RecordingFiles& files) {
  if (!files.openedFile().empty() && files.openedFile() == files.basePath()) return true;
  // Each try may pre-allocate a whole `.bin` and take it back: after a
  // failure the next try waits, longer each time up to kMaxOpenBackoff. A
  // clock put back does not hold the tries off.
  const platform::LocalDateTime when = m_clock->now();
  const double now = static_cast<double>(when.day) * 86400.0 + when.seconds;
  if (m_openBackoff > 0 && now >= m_openFailedAt && now < m_openFailedAt + m_openBackoff) return false;
  std::string errText;
  const int32_t err = files.OpendDBFiles(files.basePath(), errText);
  if (err == 0) {
    m_openBackoff = 0;
    return true;
  }
  m_openBackoff = m_openBackoff == 0 ? kFirstOpenBackoff : std::min(2 * m_openBackoff, kMaxOpenBackoff);
  m_openFailedAt = now;
  noteFailure(err);
  reportWriteError("SaveFrame: OpendDBFiles failed. " + files.basePath() + " Error: Number=" + std::to_string(err) +
                   ", Description=" + errText);
  return false;
}

bool FrameSaver::writeBin(RecordingFiles& files, Call& call) {
  int64_t total = 0;
  for (const auto& d : m_batchData) total += static_cast<int64_t>(d.size());
  if (total == 0) return true;
  std::string errText;
  int64_t newSize = -1;
  int64_t current = m_binFileSize;
  const int32_t rc = files.fsTools().WritePreAllocOpenedFileV(
      files.binFile(), m_batchData, call.batchBinPos,
      static_cast<int64_t>(files.preAllocationBlock()) * RecordingFiles::kMegabyte,
      static_cast<int64_t>(files.fileLimitValue()) * RecordingFiles::kMegabyte, errText, newSize, current);
  if (rc != 0) {
    noteFailure(rc);
    reportWriteError("DBWrite " + files.basePath() + ".bin Error: Number=" + std::to_string(rc) +
                     ", Description=" + errText);
    return false;
  }
  m_binFileSize = current;
  if (newSize >= 0)
    debug(4, "Preallocation completed. New file size=" + std::to_string(newSize) + " bytes. - " +
                 RecordingFileNames::path(files.FileName(), RecordingFileNames::kData));
  call.batchBinPos += total;
  return true;
}

int32_t FrameSaver::failCall(RecordingFiles& files, Call& call, int32_t rollover) {
  restore(files, call);
  // Frames the call got into `.idx` belong to the current segment: its
  // record is written whole by the next call that writes one, also when
  // that call begins another segment.
  if (m_unwritten.empty() && !files.newSegment() && files.segmentIndex() >= 0) {
    m_unwritten.push_back(m_segment);
    m_firstUnwritten = files.segmentIndex();
    m_unwrittenFile = files.basePath();
  }
  if (rollover == RecordingFiles::kFullByTime) {
    m_rolloverDue = rollover;
    m_rolloverFile = files.basePath();
  } else if (rollover == RecordingFiles::kFullBySize) {
    // Asked again next call, against the position put back; the start time
    // the size check cleared is the recording's own until then.
    files.setFileTime(call.fileTime);
  }
  // The frames of a failed write are not kept waiting for the next call.
  m_batchData.clear();
  m_batchFrames.clear();
  return 0;
}

bool FrameSaver::flushBatch(RecordingFiles& files, Call& call) {
  if (m_idxBytes.empty()) return true;
  if (!ensureOpen(files)) return false;
  if (!writeBin(files, call)) return false;
  m_batchData.clear();
  m_batchFrames.clear();
  std::string errText;
  int64_t newSize = -1;
  int64_t scratch = 0;
  const int32_t rc = files.fsTools().WritePreAllocOpenedFile(files.idxFile(), m_idxBytes, call.batchIdxPos, kIdxStep,
                                                             kIdxCap, errText, newSize, scratch);
  if (rc != 0) {
    noteFailure(rc);
    reportWriteError("DBWrite " + files.basePath() + ".idx Error: Number=" + std::to_string(rc) +
                     ", Description=" + errText);
    return false;
  }
  if (newSize >= 0)
    debug(4, "Preallocation completed. New file size=" + std::to_string(newSize) + " bytes. - " +
                 RecordingFileNames::path(files.FileName(), RecordingFileNames::kIndex));
  call.batchIdxPos += static_cast<int64_t>(m_idxBytes.size());
  m_idxBytes.clear();
  call.written = checkpoint(files);
  call.segFileNameReplaced = false;
  return true;
}

int32_t FrameSaver::SaveFrame(RecordingFiles& files, FrameQueue& queue, int32_t frameNumber, int32_t saveInterval) {
  // Nothing to do before the first frame, or while a new segment waits for one.
  if (frameNumber < 0) return 0;
  if (queue.isEmpty() && files.newSegment()) return 0;

  int32_t rc = RecordingFiles::kFits;
  m_idxBytes.clear();
  m_segBytes.clear();
  m_batchData.clear();
  m_batchFrames.clear();
  int32_t written = 0;
  if (m_unwrittenFile != files.basePath()) m_unwritten.clear();

  // Bursts closer together than 20 s are spread evenly over the time since
  // the last frame taken; after a longer pause frames keep their own stamps,
  // as do frames still queued from before a gap in the stream.
  const platform::LocalDateTime now = m_clock->now();
  const int32_t runStart = runStartIndex(queue);
  const double elapsed = secondsBetween(m_lastSavedDate, m_lastSavedTime, now.day, now.seconds);
  bool respace = elapsed <= 20.0 && runStart < 0;
  double spacing = 0;
  if (respace) {
    if (!queue.isEmpty()) spacing = elapsed / queue.count();
  } else if (runStart < 0) {
    m_saveAccumulator = 0;
  }
  if (spacing <= 0.001) spacing = 0.001;

  double rDate = m_lastSavedDate;
  double rTime = m_lastSavedTime;
  Call call;
  call.batchBinPos = files.binPosition();
  call.batchIdxPos = static_cast<int64_t>(files.recordIndex()) * FrameIndexRecord::kSize + 1;
  call.fileTime = files.fileTime();
  call.written = checkpoint(files);
  int32_t failYmd = 0;
  int32_t failHms = 0;
  int32_t lastYmd = 0;
  int32_t lastHms = 0;

  int32_t taken = 0;  // frames taken from the queue so far
  for (; !queue.isEmpty(); ++taken) {
    queue.moveFirst();
    const std::shared_ptr<VarnelFrame> frame = queue.current();
    bool dropped = false;
    if (taken == runStart) {
      // The first frame after a gap keeps its arrival stamp and starts the
      // save interval: the gap is neither spread over nor saved up for. (A
      // frame left for the next recording stays marked.)
      const double gap =
          std::max(0.0, secondsBetween(m_lastSavedDate, m_lastSavedTime, frame->getDate(), frame->getTime()));
      m_saveAccumulator = std::min(m_saveAccumulator + gap * 1000.0, static_cast<double>(saveInterval));
      dropped = m_saveAccumulator < saveInterval && saveInterval > 10 &&
                frame->getDataType() == FrameDataType::kJpegImage && !files.newSegment();
      if (!dropped) m_saveAccumulator = 0;
      rDate = frame->getDate();
      rTime = frame->getTime();
      const double rest = secondsBetween(rDate, rTime, now.day, now.seconds);
      const int32_t after = queue.count() - 1;
      respace = rest <= 20.0;
      spacing = respace && after > 0 ? rest / after : 0;
      if (spacing <= 0.001) spacing = 0.001;
    } else if (respace) {
      AddSecondsToDatePair(rDate, rTime, spacing);
      if (!frame->getFixedTime()) {
        frame->setDate(rDate);
        frame->setTime(rTime);
      }
      m_saveAccumulator += spacing * 1000.0;
      if (m_saveAccumulator < saveInterval && spacing > 0.001 && saveInterval > 10) {
        dropped = frame->getDataType() == FrameDataType::kJpegImage;
        if (m_saveAccumulator < -10.0 * saveInterval) m_saveAccumulator = -10.0 * saveInterval;
      } else {
        m_saveAccumulator = std::floor(m_saveAccumulator) - saveInterval;
        if (m_saveAccumulator > 10.0 * saveInterval) m_saveAccumulator = 10.0 * saveInterval;
      }
    }
    if (files.newSegment()) dropped = false;

    if (!dropped) {
      // Strictly increasing saved stamps.
      const double date = frame->getDate();
      const double time = frame->getTime();
      if (date < m_lastSavedDate || (date == m_lastSavedDate && time <= m_lastSavedTime)) {
        double t = m_lastSavedTime + 0.001;
        double d = m_lastSavedDate;
        if (t >= 86400.0) {
          d += 1;
          t = 0;
        }
        frame->setDate(d);
        frame->setTime(t);
      }
      const int32_t frameLength = frame->getDataLength();
      const int32_t ymd = DateToYMD(frame->getDate());
      const int32_t hms = SecondsToHMSms(frame->getTime());
      rc = rolloverPending(files) ? m_rolloverDue : files.CheckFileLimit(frameLength);
      if (rc != RecordingFiles::kFits) {
        failYmd = ymd;
        failHms = hms;
        break;  // the frame opens the next recording in a later call
      }
      // The frame's bytes are written from the frame itself (one gather
      // write per call, however much it holds); a batch that reaches the
      // system's piece limit goes out first, `.bin` before `.idx`, so every
      // index record written points at data already written.
      if (m_batchData.size() >= kMaxBatchPieces) {
        // A later failure puts the segment back to end at these frames.
        endSegmentAt(files, lastYmd, lastHms);
        if (!flushBatch(files, call)) return failCall(files, call, RecordingFiles::kFits);
      }
      const std::string_view data = frame->dataView();
      if (!data.empty()) {
        m_batchData.push_back(data);
        m_batchFrames.push_back(frame);
      }
      FrameIndexRecord{static_cast<int32_t>(files.binPosition()),
                       frameLength,
                       hms,
                       ymd,
                       frame->getMotionLevel(),
                       frame->getDataType()}
          .appendTo(m_idxBytes);
      if (files.newSegment()) {
        const int32_t index = files.recordIndex();
        m_segment = SegmentRecord{saveInterval, index, hms, ymd, index, hms, ymd};
        files.setSegmentIndex(files.segmentIndex() + 1);
        files.setNewSegment(false);
        if (!call.segFileNameReplaced) {
          call.replacedSegFileName = std::move(m_segFileName);
          call.segFileNameReplaced = true;
        }
        m_segFileName = files.basePath();
        if (m_unwritten.empty()) {
          m_firstUnwritten = files.segmentIndex();
          m_unwrittenFile = files.basePath();
        }
        m_unwritten.push_back(m_segment);
      }
      files.setRecordIndex(files.recordIndex() + 1);
      files.setBinPosition(files.binPosition() + frameLength);
      lastYmd = ymd;
      lastHms = hms;
      ++written;
    }
    m_lastSavedTime = frame->getTime();
    m_lastSavedDate = frame->getDate();
    if (onFrameTaken) onFrameTaken();
    queue.removeCurrent();
  }

  if (runStart >= 0 && runStart < taken) m_runStart.reset();

  // A segment still waiting for its first frame has no record to extend: the
  // one before it ended when it was closed.
  const bool segmentOpen = !files.newSegment() && files.segmentIndex() >= 0;
  if (segmentOpen) {
    int32_t ymd = failYmd;
    int32_t hms = failHms - 1;
    if (rc == RecordingFiles::kFits) GetNowYMDAndHMS(ymd, hms);
    endSegmentAt(files, ymd, hms);
  }

  // Segment bytes: whole records not yet written, else the end fields.
  int64_t segPos = 0;
  if (segmentOpen) {
    if (!m_unwritten.empty()) {
      for (const auto& r : m_unwritten) r.appendTo(m_segBytes);
      segPos = static_cast<int64_t>(m_firstUnwritten) * SegmentRecord::kSize + 1;
    } else {
      m_segBytes = m_segment.endBytes();
      segPos = static_cast<int64_t>(files.segmentIndex()) * SegmentRecord::kSize + SegmentRecord::kEndOffset + 1;
    }
  }

  // A call with nothing to write leaves the disk alone (no empty files for a
  // recording that is closing); otherwise `.bin`, then `.idx`, then `.id2`.
  const bool anything = !m_idxBytes.empty() || !m_segBytes.empty();
  if (anything && !ensureOpen(files)) return failCall(files, call, rc);
  if (!flushBatch(files, call)) return failCall(files, call, rc);
  if (!m_segBytes.empty()) {
    std::string errText;
    const int32_t err = files.fsTools().WriteToOpenedFile(files.id2File(), m_segBytes, segPos, errText);
    if (err != 0) {
      noteFailure(err);
      reportWriteError("DBWrite " + files.basePath() + ".id2 Error: Number=" + std::to_string(err) +
                       ", Description=" + errText);
      return failCall(files, call, rc);
    }
    m_unwritten.clear();
  }

  if (rc != RecordingFiles::kFits) {
    m_rolloverDue = RecordingFiles::kFits;
    files.CreateNewDBFile(files.fileTime());
    debug(4, rc == RecordingFiles::kFullByTime ? "File time limit exceeded by time."
                                               : "File size limit exceeded by size.");
  }
  return written;
}

}  // namespace varnel
