// The data and motion graphs of a track: N equal slots between two moments.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "common/PackedDateTime.h"
#include "components/recordformat/FrameIndexRecord.h"
#include "platform/EventLoop.h"
#include "rewindle/BusyScope.h"
#include "rewindle/PlaybackDates.h"
#include "rewindle/Rewindle.h"

namespace varnel {
namespace {

// Turns recording history into three byte arrays in which 255 stands for no recording. graphStart
// checks the range, resets the progress state and sizes the arrays; both builders call it first
// and return -1 when it refuses. The data graph only compares which blocks lie at the slot
// boundaries, while the motion graph reads index records in order and condenses their motion
// values. Both let events run as they go, so they hold on to the database they began with and stop
// on a cancel or a changed generation.
constexpr int32_t kChunkRecords = 1000;
constexpr int64_t kIdxRecordSize = FrameIndexRecord::kSize;

// Boundary i of n slots between s and e as packed date and time.
void boundary(double s, double e, int32_t i, int32_t n, int32_t& date, int32_t& time) {
  // Multiplying in double before dividing keeps fractions of a slot: from 10:00 to 11:00 with n =
  // 4, i = 1 gives 10:15. i = 0 gives the start itself.
  DateTimeToYMDAndHMS(s + (e - s) * i / n, date, time);
}

}  // namespace

bool Rewindle::graphStart(int32_t StartDate, int32_t starttime, int32_t EndDate, int32_t EndTime, int16_t ResultLength,
                          std::vector<uint8_t>& MaxResult, std::vector<uint8_t>& MinResult,
                          std::vector<uint8_t>& MidResult) {
  m_intervalMS = 0;
  // 101 lies outside the 0 to 100 that progress takes, so it equals no real value.
  m_lastProgressSent = 101;
  m_progress = 100;
  m_cancel = false;
  wake();  // the graph's progress goes out on the tick
  // A refused call leaves the three arrays as they were and progress at 100.
  if (ResultLength < 1 || !IsLater(EndDate, EndTime, StartDate, starttime)) return false;
  m_progress = 0;
  // Slots are numbered from 1, so one more element is needed; element 0 stays 0.
  const auto size = static_cast<size_t>(ResultLength) + 1;
  MaxResult.assign(size, 0);
  MinResult.assign(size, 0);
  MidResult.assign(size, 0);
  return true;
}

// Returns 0 when all slots are filled. After a cancel or a changed generation it returns -1, with
// the slots not yet reached still 0.
int16_t Rewindle::BuildDataGraphData(int32_t StartDate, int32_t starttime, int32_t EndDate, int32_t EndTime,
                                     int16_t ResultLength, std::vector<uint8_t>& MaxResult,
                                     std::vector<uint8_t>& MinResult, std::vector<uint8_t>& MidResult) {
  if (!graphStart(StartDate, starttime, EndDate, EndTime, ResultLength, MaxResult, MinResult, MidResult)) return -1;
  BusyScope busy(m_busyKind, kBusyGraph);
  // The local shared_ptr keeps this database alive even if m_playbackDB is replaced while events
  // run.
  const std::shared_ptr<VarnelDB> db = m_playbackDB;
  const uint64_t generation = m_generation;
  if (!db) return -1;
  const double s = YMDAndHMSToDate(StartDate, starttime);
  const double e = YMDAndHMSToDate(EndDate, EndTime);
  int32_t prev = db->GetNextBlockIndex(StartDate, starttime);
  for (int32_t i = 1; i <= ResultLength; ++i) {
    platform::DoEvents();
    if (m_generation != generation) {
      busy.abandon();
      return -1;
    }
    if (m_cancel) return -1;
    m_progress = static_cast<uint8_t>(std::nearbyint(100.0 * i / ResultLength));
    int32_t bd = 0;
    int32_t bt = 0;
    boundary(s, e, i, ResultLength, bd, bt);
    const int32_t blk = db->GetNextBlockIndex(bd, bt);
    // With no block at or after the slot's start, the slot is empty. Different blocks at its two
    // ends count as recording. The same block at both ends needs its start time: if block 4 starts
    // at 10:30 and the slot ends at 10:15, the slot is empty.
    bool empty = prev == -1;
    if (!empty && prev == blk) {
      const FileBlockRecord fb = db->GetFileBlock(blk);
      empty = IsLater(fb.firstDate, fb.firstTime, bd, bt);
    }
    const uint8_t v = empty ? 255 : 0;
    MaxResult[static_cast<size_t>(i)] = MinResult[static_cast<size_t>(i)] = MidResult[static_cast<size_t>(i)] = v;
    prev = blk;
  }
  return 0;
}

int16_t Rewindle::BuildMotionGraphData(int32_t StartDate, int32_t starttime, int32_t EndDate, int32_t EndTime,
                                       int16_t ResultLength, std::vector<uint8_t>& MaxResult,
                                       std::vector<uint8_t>& MinResult, std::vector<uint8_t>& MidResult) {
  if (!graphStart(StartDate, starttime, EndDate, EndTime, ResultLength, MaxResult, MinResult, MidResult)) return -1;
  BusyScope busy(m_busyKind, kBusyGraph);
  Job job = beginJob();
  m_progress = 0;
  if (!job.db) return -1;
  const VarnelDB& db = *job.db;
  const double s = YMDAndHMSToDate(StartDate, starttime);
  const double e = YMDAndHMSToDate(EndDate, EndTime);

  // c is the number of the first record in chunk and n how many it holds; g is the next record to
  // look at. They live outside the slot loop, so one chunk can serve many slots.
  int32_t c = -1;
  int32_t n = 0;
  std::string chunk;
  FrameLocation located;
  FindTimeFrameRecord(db, StartDate, starttime, located);
  int32_t block = located.block;
  int32_t g = -1;
  FileBlockRecord fb;
  // No block holds the start moment, so the walk begins at the first record of the next block
  // still present.
  if (block < 1) {
    block = presentBlock(db, db.GetNextBlockIndex(StartDate, starttime), 1, 0, fb);
    if (block >= 1) g = fb.firstRecord;
  } else {
    fb = db.GetFileBlock(block);
    g = located.recordNumber;
  }

  const auto fail = [&](const std::string& text) {
    debug(10, text);
    return int16_t{-1};
  };
  for (int32_t i = 1; i <= ResultLength; ++i) {
    platform::DoEvents();
    if (m_generation != job.generation) {
      busy.abandon();
      return -1;
    }
    if (m_cancel) return -1;
    m_progress = static_cast<uint8_t>(std::nearbyint(100.0 * i / ResultLength));
    int32_t pd = 0, pt = 0, bd = 0, bt = 0;
    boundary(s, e, i - 1, ResultLength, pd, pt);
    boundary(s, e, i, ResultLength, bd, bt);
    bool found = false;
    int32_t count = 0;
    int32_t mx = 0;
    // 100 is the highest motion value counted, so the first one counted can only lower or equal
    // it.
    int32_t mn = 100;
    int64_t sum = 0;
    // A block that starts after the slot's end is not read; it waits unchanged for a later slot.
    if (block > 0 && !IsLater(fb.firstDate, fb.firstTime, bd, bt)) {
      while (true) {
        if (c <= g && int64_t{g} < int64_t{c} + n) {
          const auto rec =
              FrameIndexRecord::fromBytes({chunk.data() + (int64_t{g} - c) * kIdxRecordSize, FrameIndexRecord::kSize});
          // A slot whose write failed holds no frame: it is not counted.
          if (!rec.holdsFrame()) {
            ++g;
            continue;
          }
          found = true;
          // g is not advanced here: with a slot end of 10:15, a record of 10:16 is looked at again
          // for the next slot.
          if (IsLater(rec.date, rec.time, bd, bt)) break;
          const uint8_t m = rec.motion;
          // Values above 100 stay out of the figures: 20, 255 and 40 give maximum 40, minimum 20
          // and mean 30.
          if (m <= 100) {
            ++count;
            sum += m;
            mx = std::max<int32_t>(mx, m);
            mn = std::min<int32_t>(mn, m);
          }
          ++g;
          if (!yieldAndCheck(job)) {
            if (job.abandoned) busy.abandon();
            return -1;
          }
          continue;
        }
        c = g;
        // Reads no further than the block's last record: with lastRecord 2499, g = 2000 gives 500
        // records and g = 2500 gives 0, which means the block is used up.
        n = static_cast<int32_t>(std::clamp<int64_t>(int64_t{fb.lastRecord} - g + 1, INT32_MIN, kChunkRecords));
        // A recording forgotten while events ran (deleted, archived,
        // recycled) is passed over like time without recording.
        bool gone = false;
        if (n > 0) {
          // Through the index's reader, like the walks: it knows what the
          // index forgot, and keeps the recording open.
          chunk.resize(static_cast<size_t>(n) * kIdxRecordSize);
          size_t got = 0;
          const int code = db.ReadIndex(fb.fileId, chunk.data(), chunk.size(), int64_t{g} * kIdxRecordSize, got);
          // A missing file is passed over only if the index has forgotten the recording too;
          // otherwise it fails the graph.
          gone = code == ENOENT && forgotten(db, block, fb.fileId);
          if (!gone) {
            if (code != 0) {
              return fail("BuildMotionGraphData Error: " + std::to_string(code) + " - " +
                          std::generic_category().message(code));
            }
            if (got != chunk.size()) {
              return fail("BuildMotionGraphData Error: Loaded frame buffer is shorter than expected.");
            }
            continue;
          }
        }
        // The block is used up.
        if (!gone && !IsLater(pd, pt, fb.lastDate, fb.lastTime)) {
          found = true;
          break;
        }
        block = presentBlock(db, block + 1, 1, 0, fb);
        if (block < 1) {
          block = -1;
          g = -1;
          break;
        }
        g = fb.firstRecord;
        // Record numbers are positions within one recording's index, so the old chunk must be
        // dropped, or the same number would be served from another recording.
        c = -1;
        n = 0;
      }
    }
    const auto at = static_cast<size_t>(i);
    if (!found) {
      MaxResult[at] = MinResult[at] = MidResult[at] = 255;
    } else if (count == 0) {
      // Recording without a countable value gives 0, which also avoids dividing by zero below.
      MaxResult[at] = MinResult[at] = MidResult[at] = 0;
    } else {
      MaxResult[at] = static_cast<uint8_t>(mx);
      MinResult[at] = static_cast<uint8_t>(mn);
      MidResult[at] = static_cast<uint8_t>(std::nearbyint(static_cast<double>(sum) / count));
    }
  }
  return 0;
}

}  // namespace varnel
