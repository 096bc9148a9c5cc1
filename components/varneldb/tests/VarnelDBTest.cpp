#include "components/varneldb/VarnelDB.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "common/PackedDateTime.h"
#include "components/recordformat/FrameIndexRecord.h"
#include "components/varneldb/tests/RecordingBuilder.h"

namespace varnel {
namespace {

using testing::packTime;
using testing::RecordingBuilder;
using testing::Reference;
using testing::TempFolder;

constexpr int32_t kDay = 41321;  // 16 February 2013
constexpr int32_t kDate = 20130216;

// Three recordings, five segments, gaps between them.
class VarnelDBTest : public ::testing::Test {
 protected:
  VarnelDBTest() {
    RecordingBuilder b(folder.path());
    double t = 9 * 3600;
    for (int file = 0; file < 3; ++file) {
      b.newFile(kDay, t - 10);
      for (int seg = 0; seg < (file == 1 ? 3 : 1); ++seg) {
        b.newSegment();
        for (int i = 0; i < 40 + 10 * seg; ++i) {
          b.add(1, std::string(50, 'a'), kDay, t, static_cast<uint8_t>(i));
          t += 0.25;
        }
        t += 120;  // a gap
      }
    }
    b.finish();
    ref = std::make_unique<Reference>(folder.path());
    db.Open(12, folder.path(), 0, -1);
  }

  TempFolder folder;
  std::unique_ptr<Reference> ref;
  VarnelDB db;
};

TEST_F(VarnelDBTest, BlocksAreTheSegmentsInTimeOrder) {
  ASSERT_EQ(ref->segments.size(), 5u);
  EXPECT_EQ(db.GetNGNID(), 12);
  EXPECT_FALSE(db.IsFree());
  EXPECT_EQ(db.GetFileCount(), 3);
  EXPECT_EQ(db.GetBlockCount(), 5);
  EXPECT_EQ(db.GetBlockOffset(), 0);
  for (int32_t b = 1; b <= 5; ++b) {
    SCOPED_TRACE(b);
    const auto& seg = ref->segments[static_cast<size_t>(b - 1)];
    const FileBlockRecord r = db.GetFileBlock(b);
    EXPECT_EQ(db.GetFileName(r.fileId), seg.base);
    EXPECT_EQ(r.firstRecord, seg.first);
    EXPECT_EQ(r.lastRecord, seg.last);
    EXPECT_EQ(r.firstDate, seg.startDate);
    EXPECT_EQ(r.firstTime, seg.startTime);
    // The block ends with its last frame, not with the segment's end field.
    const auto last = std::find_if(ref->frames.begin(), ref->frames.end(), [&](const testing::RefFrame& f) {
      return f.base == seg.base && f.record == seg.last;
    });
    ASSERT_NE(last, ref->frames.end());
    EXPECT_EQ(r.lastTime, last->time);
    EXPECT_EQ(r.lastDate, last->date);
  }
  EXPECT_EQ(db.GetFileBlock(0), FileBlockRecord{});
  EXPECT_EQ(db.GetFileBlock(6).fileId, 0);
}

TEST_F(VarnelDBTest, LookupsByMoment) {
  const FileBlockRecord b2 = db.GetFileBlock(2);
  const FileBlockRecord b3 = db.GetFileBlock(3);
  struct Case {
    int32_t date, time;
    int32_t at, next;
  };
  const std::vector<Case> cases = {
      {kDate, 80000000, -1, 1},              // before everything
      {b2.firstDate, b2.firstTime, 2, 2},    // a block's first frame
      {b2.lastDate, b2.lastTime, 2, 2},      // its last frame
      {b2.lastDate, b2.lastTime + 1, 2, 3},  // the gap after it
      {b3.firstDate, b3.firstTime - 1, 2, 3},
      {kDate + 1, 0, 5, -1},  // after everything
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.date) + " " + std::to_string(c.time));
    EXPECT_EQ(db.GetBlockIndex(c.date, c.time), c.at);
    EXPECT_EQ(db.GetPreviousBlockIndex(c.date, c.time), c.at);
    EXPECT_EQ(db.GetNextBlockIndex(c.date, c.time), c.next);
  }
}

TEST_F(VarnelDBTest, ForgettingTheOldestKeepsBlockNumbers) {
  EXPECT_EQ(db.Getoldestfileindex(), 1);
  const std::string first = db.GetFileNameByIndex(1);
  EXPECT_DOUBLE_EQ(db.GetFileTime(1), YMDAndHMSToDate(kDate, 90000000));
  EXPECT_EQ(db.ForgetOldestFile(), first);
  EXPECT_EQ(db.Getoldestfileindex(), 2);
  EXPECT_EQ(db.GetBlockOffset(), 1);
  EXPECT_EQ(db.GetBlockCount(), 5);
  EXPECT_EQ(db.GetFileBlock(1).fileId, 0);  // gone
  EXPECT_EQ(db.GetBlockIndex(kDate, 90001000), -1);
  EXPECT_EQ(db.GetNextBlockIndex(kDate, 90001000), 2);
  const FileBlockRecord b3 = db.GetFileBlock(3);
  db.ClearForgottenBlocks();
  EXPECT_EQ(db.GetFileBlock(3), b3);  // never renumbered
  EXPECT_EQ(db.GetBlockOffset(), 1);
  // The middle recording removed by name: its blocks are gone once they lead.
  const std::string name = std::filesystem::path(db.GetFileName(2)).filename().string();
  EXPECT_EQ(db.FindFileIndex(name), 2);
  EXPECT_TRUE(db.RemoveFileIndex(2));
  EXPECT_EQ(db.FindFileIndex(name), -1);
  EXPECT_EQ(db.GetBlockOffset(), 4);
  EXPECT_EQ(db.ForgetOldestFile(), db.GetFileName(3));
  EXPECT_EQ(db.Getoldestfileindex(), 0);
  EXPECT_EQ(db.ForgetOldestFile(), "");
  EXPECT_EQ(db.GetBlockIndex(kDate + 1, 0), -1);
}

// The middle recording (blocks 2 to 4) forgotten while the oldest stays:
// its blocks are gone, every other block keeps its number, and lookups in,
// before and after its time answer as if it had never been recorded.
TEST_F(VarnelDBTest, ForgettingAMiddleRecordingLeavesAGapAndKeepsBlockNumbers) {
  const FileBlockRecord b1 = db.GetFileBlock(1);
  const FileBlockRecord b2 = db.GetFileBlock(2);
  const FileBlockRecord b3 = db.GetFileBlock(3);
  const FileBlockRecord b4 = db.GetFileBlock(4);
  const FileBlockRecord b5 = db.GetFileBlock(5);
  const std::string middle = db.GetFileName(2);
  EXPECT_TRUE(db.RemoveFileIndex(db.FindFileIndex(std::filesystem::path(middle).filename().string())));
  EXPECT_EQ(db.FindFileIndex(middle), -1);
  EXPECT_EQ(db.Getoldestfileindex(), 1);
  EXPECT_EQ(db.GetBlockOffset(), 0);
  EXPECT_EQ(db.GetBlockCount(), 5);
  EXPECT_EQ(db.GetFileBlock(1), b1);
  EXPECT_EQ(db.GetFileBlock(5), b5);
  for (int32_t b = 2; b <= 4; ++b) EXPECT_EQ(db.GetFileBlock(b), FileBlockRecord{}) << b;

  struct Case {
    const char* what;
    int32_t date, time;
    int32_t at, next;
  };
  const std::vector<Case> cases = {
      {"before everything", kDate, 80000000, -1, 1},
      {"inside the first recording", b1.firstDate, b1.firstTime + 1000, 1, 1},
      {"the first recording's last frame", b1.lastDate, b1.lastTime, 1, 1},
      {"between the first and the forgotten one", b2.firstDate, b2.firstTime - 1, 1, 5},
      {"the forgotten one's first frame", b2.firstDate, b2.firstTime, 1, 5},
      {"inside the forgotten one", b3.firstDate, b3.firstTime + 1000, 1, 5},
      {"the forgotten one's last frame", b4.lastDate, b4.lastTime, 1, 5},
      {"the last recording's first frame", b5.firstDate, b5.firstTime, 5, 5},
      {"after everything", kDate + 1, 0, 5, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(db.GetBlockIndex(c.date, c.time), c.at);
    EXPECT_EQ(db.GetPreviousBlockIndex(c.date, c.time), c.at);
    EXPECT_EQ(db.GetNextBlockIndex(c.date, c.time), c.next);
  }
  EXPECT_EQ(db.GetBlockInfo().find("Block 2:"), std::string::npos);
  EXPECT_NE(db.GetBlockInfo().find("Block 5:"), std::string::npos);
  EXPECT_DOUBLE_EQ(db.GetFileTime(3), YMDAndHMSToDate(b5.firstDate, b5.firstTime));

  // Housekeeping then forgets the oldest: the gone blocks behind it join the
  // gone front, and the last recording keeps block 5.
  EXPECT_EQ(db.ForgetOldestFile(), db.GetFileName(1));
  EXPECT_EQ(db.Getoldestfileindex(), 3);
  EXPECT_EQ(db.GetBlockOffset(), 4);
  db.ClearForgottenBlocks();
  EXPECT_EQ(db.GetFileBlock(5), b5);
  EXPECT_EQ(db.GetBlockIndex(b3.firstDate, b3.firstTime), -1);
  EXPECT_EQ(db.GetNextBlockIndex(b3.firstDate, b3.firstTime), 5);
  EXPECT_EQ(db.GetBlockIndex(kDate + 1, 0), 5);
}

// The newest recording forgotten: the feed that follows the engine's next
// recording numbers its block after the gone ones.
TEST_F(VarnelDBTest, BlocksAfterAForgottenNewestRecordingAreNumberedOn) {
  const FileBlockRecord b4 = db.GetFileBlock(4);
  EXPECT_TRUE(db.RemoveFileIndex(3));
  EXPECT_EQ(db.GetBlockIndex(kDate + 1, 0), 4);
  EXPECT_EQ(db.GetNextBlockIndex(b4.lastDate, b4.lastTime + 1), -1);
  const std::string next = folder.path() + "130216120000";
  db.UpdateSegmentInfo(12, kDate, 120000000, 0, kDate, 120001000, 3, next, 0);
  EXPECT_EQ(db.GetBlockCount(), 6);
  EXPECT_EQ(db.GetFileName(db.GetFileBlock(6).fileId), next);
  EXPECT_EQ(db.GetFileBlock(5), FileBlockRecord{});
  EXPECT_EQ(db.GetNextBlockIndex(b4.lastDate, b4.lastTime + 1), 6);
  EXPECT_EQ(db.GetBlockIndex(kDate, 115959000), 4);
}

TEST_F(VarnelDBTest, FileTrackObjectsAndViewers) {
  VarnelDB track;
  EXPECT_TRUE(track.IsFree());
  EXPECT_EQ(track.Open(10003, db.GetFileName(2), -1, 0), 1);
  EXPECT_EQ(track.GetBlockCount(), 3);
  EXPECT_FALSE(track.IsFree());
  track.attachViewer();
  EXPECT_FALSE(track.IsFree());
  track.detachViewer();
  EXPECT_TRUE(track.IsFree());  // no element shows it any more
  track.Close();
  EXPECT_TRUE(track.IsFree());
  EXPECT_EQ(track.GetBlockCount(), 0);
  EXPECT_NE(db.GetDBInfo().find("Blocks=5"), std::string::npos);
  EXPECT_NE(db.GetBlockInfo().find("Block 5: file 3"), std::string::npos);
}

// A recording forgotten by the source's index (deleted, archived or handed
// for reuse) is forgotten at once by every other open index that lists it,
// however its path is spelled, and by none that does not.
TEST_F(VarnelDBTest, ForgettingReachesEveryIndexThatListsTheRecording) {
  const std::string second = db.GetFileName(2);
  const std::string spelled = folder.path() + "./" + std::filesystem::path(second).filename().string();
  VarnelDB track;
  VarnelDB otherSpelling;
  VarnelDB unrelated;
  ASSERT_EQ(track.Open(10001, second, -1, 0), 1);
  ASSERT_EQ(otherSpelling.Open(10002, spelled, -1, 0), 1);
  ASSERT_EQ(unrelated.Open(10003, db.GetFileName(3), -1, 0), 1);
  {
    VarnelDB closedBefore;  // gone before the forgetting: never touched
    closedBefore.Open(10004, second, -1, 0);
  }
  char rec[FrameIndexRecord::kSize];
  for (VarnelDB* t : {&track, &otherSpelling}) {
    ASSERT_EQ(t->ReadIndexRecord(1, 0, 0, rec), 0);
    ASSERT_NE(t->GetBlockIndex(kDate + 1, 0), -1);
  }
  size_t got = 0;
  ASSERT_EQ(track.ReadData(1, rec, 1, 0, got), 0);
  ASSERT_GT(track.reader().openDescriptors(), 0u);

  ASSERT_TRUE(db.RemoveFileIndex(2));
  for (VarnelDB* t : {&track, &otherSpelling}) {
    EXPECT_EQ(t->GetBlockIndex(kDate + 1, 0), -1);
    EXPECT_EQ(t->GetNextBlockIndex(kDate, 0), -1);
    EXPECT_EQ(t->GetFileBlock(1).fileId, 0);
    EXPECT_EQ(t->ReadIndexRecord(1, 0, 0, rec), ENOENT);
    EXPECT_EQ(t->ReadData(1, rec, 1, 0, got), ENOENT);
    EXPECT_EQ(t->reader().openDescriptors(), 0u);  // nothing holds the files
  }
  EXPECT_EQ(unrelated.GetBlockCount(), 1);
  EXPECT_NE(unrelated.GetBlockIndex(kDate + 1, 0), -1);

  // A recording that only a file track lists (an archived one) is
  // forgotten by its path, and so is one that a source lists.
  VarnelDB::ForgetEverywhere(db.GetFileName(3));
  EXPECT_EQ(unrelated.GetBlockIndex(kDate + 1, 0), -1);
  EXPECT_EQ(db.FindFileIndex(db.GetFileName(3)), -1);
  EXPECT_EQ(db.FindFileIndex(db.GetFileName(1)), 1);
}

// The middle recording's files deleted or replaced by hand: once a read
// notices, the old files still open are read until the refresh, which makes
// its blocks gone and lists a replacement under a new file id in the old
// blocks' places when it fits there in time (a restored copy), after every
// block when it is later than all, and nowhere where it would turn a walk
// back.
TEST_F(VarnelDBTest, ARecordingChangedByHandIsReadAgainByItsIndex) {
  enum class Change { ReplacedByNewer, ReplacedByOlder, RestoredCopy, Deleted };
  for (const Change change :
       {Change::ReplacedByNewer, Change::ReplacedByOlder, Change::RestoredCopy, Change::Deleted}) {
    SCOPED_TRACE(static_cast<int>(change));
    TempFolder other;
    {
      RecordingBuilder b(other.path());
      b.newFile(kDay, (change == Change::ReplacedByNewer ? 13 : 8) * 3600);
      for (int i = 0; i < 20; ++i) b.add(1, "other " + std::to_string(i), kDay, 13 * 3600 + i, 0);
      b.finish();
    }
    if (change == Change::ReplacedByOlder) {
      // The same frames stamped before everything in the folder.
      TempFolder older;
      RecordingBuilder b(older.path());
      b.newFile(kDay, 8 * 3600);
      for (int i = 0; i < 20; ++i) b.add(1, "other " + std::to_string(i), kDay, 8 * 3600 + i, 0);
      b.finish();
      for (const auto& e : std::filesystem::directory_iterator(other.path())) std::filesystem::remove(e.path());
      for (const auto& e : std::filesystem::directory_iterator(older.path()))
        std::filesystem::copy_file(e.path(), other.path() + e.path().filename().string());
    }
    std::string otherBase;
    for (const auto& e : std::filesystem::directory_iterator(other.path())) {
      if (e.path().extension() == ".id2") otherBase = other.path() + e.path().stem().string();
    }
    TempFolder mine;
    for (const auto& e : std::filesystem::directory_iterator(folder.path()))
      std::filesystem::copy_file(e.path(), mine.path() + e.path().filename().string());
    VarnelDB index(std::chrono::milliseconds(0));
    index.Open(12, mine.path(), 0, -1);
    ASSERT_EQ(index.GetBlockCount(), 5);
    const std::string middle = index.GetFileName(2);
    // A copy of the recording itself, as a backup would bring it back.
    if (change == Change::RestoredCopy) otherBase = folder.path() + std::filesystem::path(middle).filename().string();
    const FileBlockRecord blocks[] = {index.GetFileBlock(2), index.GetFileBlock(3), index.GetFileBlock(4)};
    const FileBlockRecord b3 = index.GetFileBlock(3);
    char rec[FrameIndexRecord::kSize];
    ASSERT_EQ(index.ReadIndexRecord(2, b3.firstRecord, b3.lastRecord, rec), 0);

    for (const char* ext : {".bin", ".idx", ".id2"}) {
      std::filesystem::remove(middle + ext);
      if (change != Change::Deleted) std::filesystem::copy_file(otherBase + ext, middle + ext);
    }
    // Until the index reads it again: the old recording, from its files open.
    const std::string old(rec, sizeof rec);
    ASSERT_EQ(index.ReadIndexRecord(2, b3.firstRecord, b3.lastRecord, rec), 0);
    EXPECT_EQ(std::string(rec, sizeof rec), old);
    EXPECT_EQ(index.reader().changedRecordings(), std::vector<int32_t>{2});
    EXPECT_EQ(index.GetBlockIndex(b3.firstDate, b3.firstTime), 3);

    index.RefreshChangedFiles();
    const int32_t listed = index.FindFileIndex(std::filesystem::path(middle).filename().string());
    EXPECT_EQ(listed, change == Change::Deleted ? 2 : 4);  // still found by name
    if (change == Change::RestoredCopy) {
      // Back in its blocks' places, under its new id.
      for (int32_t b = 2; b <= 4; ++b) {
        FileBlockRecord expected = blocks[b - 2];
        expected.fileId = 4;
        EXPECT_EQ(index.GetFileBlock(b), expected) << b;
      }
      EXPECT_EQ(index.GetBlockCount(), 5);
      ASSERT_EQ(index.ReadIndexRecord(4, b3.firstRecord, b3.lastRecord, rec), 0);
      EXPECT_EQ(std::string(rec, sizeof rec), old);
      continue;
    }
    for (int32_t b = 2; b <= 4; ++b) EXPECT_EQ(index.GetFileBlock(b).fileId, 0) << b;
    if (change == Change::ReplacedByNewer) {
      ASSERT_EQ(index.GetBlockCount(), 6);
      const FileBlockRecord added = index.GetFileBlock(6);
      EXPECT_EQ(added.fileId, 4);
      EXPECT_EQ(added.firstTime, packTime(13 * 3600));
      EXPECT_EQ(index.GetBlockIndex(kDate + 1, 0), 6);
      ASSERT_EQ(index.ReadIndexRecord(4, 0, added.lastRecord, rec), 0);
      EXPECT_EQ(FrameIndexRecord::fromBytes({rec, sizeof rec}).time, packTime(13 * 3600));
    } else {
      EXPECT_EQ(index.GetBlockCount(), 5);
      EXPECT_EQ(index.GetBlockIndex(kDate + 1, 0), 5);
    }
    // Every lookup answers blocks in time order.
    for (double t = 8 * 3600; t < 14 * 3600; t += 600) {
      const int32_t at = index.GetBlockIndex(kDate, packTime(t));
      const int32_t next = index.GetNextBlockIndex(kDate, packTime(t));
      if (at >= 1 && next >= 1) EXPECT_LE(at, next) << t;
    }
  }
}

TEST_F(VarnelDBTest, BufferedFrameComparison) {
  EXPECT_EQ(db.CompareBufferedFrameTime(kDate, 0), 1);  // none held
  db.SetBufferedFrame("x", 1, kDate, 120000000);
  EXPECT_TRUE(db.HasBufferedFrame());
  EXPECT_EQ(db.CompareBufferedFrameTime(kDate, 110000000), 1);
  EXPECT_EQ(db.CompareBufferedFrameTime(kDate, 120000000), 0);
  EXPECT_EQ(db.CompareBufferedFrameTime(kDate + 1, 0), -1);
  std::string data;
  uint8_t type = 0;
  int32_t d = 0, t = 0;
  db.GetBufferedFrame(data, type, d, t);
  EXPECT_EQ(data, "x");
  EXPECT_EQ(type, 1);
  db.ClearBufferedFrame();
  EXPECT_FALSE(db.HasBufferedFrame());
}

// The feed follows a recording as the saver writes it.
TEST(VarnelDBFeedTest, FollowsTheCurrentSegment) {
  TempFolder folder;
  VarnelDB db;
  db.Open(4, folder.path(), 0, -1);
  EXPECT_EQ(db.GetBlockCount(), 0);
  RecordingBuilder b(folder.path());
  b.newFile(kDay, 36000);
  const auto feed = [&] {
    int32_t sd, st, sf, ed, et, ef, size;
    std::string name;
    b.saver().GetCurrentID2Data(sd, st, sf, ed, et, ef, name, size);
    return db.UpdateSegmentInfo(4, sd, st, sf, ed, et, ef, name, size / 1048576);
  };
  for (int i = 0; i < 10; ++i) b.add(2, "t", kDay, 36000 + i);
  b.flush();
  EXPECT_NE(feed().find("new block 1"), std::string::npos);
  EXPECT_EQ(db.GetFileBlock(1).lastRecord, 9);
  for (int i = 10; i < 20; ++i) b.add(2, "t", kDay, 36000 + i);
  b.flush();
  EXPECT_EQ(feed(), "");
  EXPECT_EQ(db.GetFileBlock(1).lastRecord, 19);
  EXPECT_EQ(db.GetFileBlock(1).lastTime, packTime(36019));
  b.newSegment();
  b.add(2, "t", kDay, 36100);
  b.flush();
  EXPECT_NE(feed().find("new block 2"), std::string::npos);
  EXPECT_EQ(db.GetFileBlock(2).firstRecord, 20);
  EXPECT_EQ(db.GetFileBlock(2).segmentIndex, 1);
  b.newFile(kDay, 37000);
  b.add(2, "t", kDay, 37001);
  b.flush();
  EXPECT_NE(feed().find("New file 2"), std::string::npos);
  EXPECT_EQ(db.GetBlockCount(), 3);
  // A fresh object reads the same from the files.
  b.finish();
  VarnelDB again;
  again.Open(4, folder.path(), 0, -1);
  ASSERT_EQ(again.GetBlockCount(), 3);
  for (int32_t i = 1; i <= 3; ++i) EXPECT_EQ(again.GetFileBlock(i), db.GetFileBlock(i));
}

// Fed once in a while, as the server does: frames saved into a block after
// the last feed, and segments begun and left between two feeds, are found
// once the engine has moved on to a new segment or recording.
TEST(VarnelDBFeedTest, SegmentsLeftBetweenFeedsAreReadFromTheFiles) {
  TempFolder folder;
  VarnelDB db;
  db.Open(4, folder.path(), 0, -1);
  RecordingBuilder b(folder.path());
  const auto feed = [&] {
    int32_t sd, st, sf, ed, et, ef, size;
    std::string name;
    b.saver().GetCurrentID2Data(sd, st, sf, ed, et, ef, name, size);
    return db.UpdateSegmentInfo(4, sd, st, sf, ed, et, ef, name, size / 1048576);
  };
  b.newFile(kDay, 36000);
  for (int i = 0; i < 10; ++i) b.add(2, "t", kDay, 36000 + i);
  b.flush();
  feed();
  for (int i = 10; i < 20; ++i) b.add(2, "t", kDay, 36000 + i);  // not fed
  b.newSegment();
  for (int i = 0; i < 5; ++i) b.add(2, "t", kDay, 36100 + i);  // a segment never fed
  b.newSegment();
  b.add(2, "t", kDay, 36200);
  b.flush();
  EXPECT_NE(feed().find("new block 3"), std::string::npos);
  for (int i = 1; i < 8; ++i) b.add(2, "t", kDay, 36200 + i);  // not fed
  b.newFile(kDay, 37000);
  b.add(2, "t", kDay, 37001);
  b.flush();
  EXPECT_NE(feed().find("New file 2"), std::string::npos);
  ASSERT_EQ(db.GetBlockCount(), 4);
  EXPECT_EQ(db.GetFileBlock(1).lastRecord, 19);
  EXPECT_EQ(db.GetFileBlock(2).firstRecord, 20);
  EXPECT_EQ(db.GetFileBlock(3).lastRecord, 32);
  EXPECT_EQ(db.GetFileBlock(3).lastTime, packTime(36207));
  b.finish();
  VarnelDB again;
  again.Open(4, folder.path(), 0, -1);
  ASSERT_EQ(again.GetBlockCount(), 4);
  for (int32_t i = 1; i <= 4; ++i) EXPECT_EQ(again.GetFileBlock(i), db.GetFileBlock(i)) << i;
}

// The saver rolls over more than once a second (1 MB size limit at 2 MB/s:
// 50 frames of 40 KB a second, saved every 100 ms on the hand-driven clock)
// and the index is fed once a second: every recording made since the
// previous feed is picked up, and every frame is found by its stamp without
// reopening the index.
TEST(VarnelDBFeedTest, RecordingsRolledOverBetweenFeedsArePickedUp) {
  TempFolder folder;
  VarnelDB db;
  db.Open(4, folder.path(), 0, -1);
  RecordingBuilder b(folder.path());
  b.files().setFileLimitValue(1);
  const auto feed = [&] {
    int32_t sd, st, sf, ed, et, ef, size;
    std::string name;
    b.saver().GetCurrentID2Data(sd, st, sf, ed, et, ef, name, size);
    if (sd > 0) db.UpdateSegmentInfo(4, sd, st, sf, ed, et, ef, name, size / 1048576);
  };
  b.newFile(kDay, 36000);
  int frame = 0;
  for (int tenth = 0; tenth < 200; ++tenth) {  // 20 seconds
    for (int i = 0; i < 5; ++i, ++frame) {
      std::string data(40000, static_cast<char>('a' + frame % 26));
      b.add(1, std::move(data), kDay, 36000 + frame * 0.02);
    }
    b.flush();
    if (tenth % 10 == 9) feed();
  }
  feed();
  b.finish();
  const Reference ref(folder.path());
  std::set<std::string> recordings;
  for (const auto& f : ref.frames) recordings.insert(f.base);
  EXPECT_GE(recordings.size(), 35u);  // about two a second
  ASSERT_EQ(ref.frames.size(), 1000u);
  // Every frame lies in the block that the index names for its stamp.
  int lost = 0;
  for (const auto& f : ref.frames) {
    const FileBlockRecord blk = db.GetFileBlock(db.GetBlockIndex(f.date, f.time));
    if (db.GetFileName(blk.fileId) != f.base || f.record < blk.firstRecord || f.record > blk.lastRecord) ++lost;
  }
  EXPECT_EQ(lost, 0);
  // The fed index knows what a fresh one reads from the files, but for the
  // current recording's last segment, which ends where it was last fed.
  VarnelDB again;
  again.Open(4, folder.path(), 0, -1);
  ASSERT_EQ(db.GetBlockCount(), again.GetBlockCount());
  for (int32_t i = 1; i < again.GetBlockCount(); ++i) EXPECT_EQ(db.GetFileBlock(i), again.GetFileBlock(i)) << i;
  EXPECT_EQ(db.GetFileCount(), again.GetFileCount());
}

TEST(VarnelDBOpenTest, DamagedAndForeignFilesAreSafe) {
  TempFolder folder;
  // A `.id2` cut short, an unrelated name, an empty `.id2`, a segment whose
  // last record lies before its first.
  std::ofstream(folder.path() + "130216100000.id2", std::ios::binary) << std::string(30, '\x01');
  std::ofstream(folder.path() + "notes.id2", std::ios::binary) << std::string(28, '\0');
  std::ofstream(folder.path() + "130216110000.id2", std::ios::binary) << "";
  std::string seg(28, '\0');
  seg[4] = 5;   // first record 5
  seg[16] = 2;  // last record 2
  const int32_t date = kDate;
  std::memcpy(seg.data() + 12, &date, 4);
  std::ofstream(folder.path() + "130216120000.id2", std::ios::binary) << seg;
  VarnelDB db;
  EXPECT_EQ(db.Open(1, folder.path(), 0, -1), 3);
  EXPECT_EQ(db.GetBlockCount(), 2);
  EXPECT_DOUBLE_EQ(db.GetFileTime(2), YMDAndHMSToDate(kDate, 110000000));  // from the name
}

// A segment's end record read from a damaged `.id2` sizes nothing: reads
// past the `.idx` fail without a page table as long as the number.
TEST(VarnelDBOpenTest, ASegmentEndPastTheIndexSizesNothing) {
  TempFolder folder;
  {
    RecordingBuilder b(folder.path());
    b.newFile(kDay, 9 * 3600);
    for (int i = 0; i < 30; ++i) b.add(1, "frame " + std::to_string(i), kDay, 9 * 3600 + i, 0);
    b.finish();
  }
  std::string base;
  for (const auto& e : std::filesystem::directory_iterator(folder.path())) {
    if (e.path().extension() == ".id2") base = folder.path() + e.path().stem().string();
  }
  const int64_t records = static_cast<int64_t>(std::filesystem::file_size(base + ".idx")) / FrameIndexRecord::kSize;
  ASSERT_GE(records, 30);
  for (const int32_t end : {INT32_MAX, 1 << 26}) {
    {
      std::fstream id2(base + ".id2", std::ios::binary | std::ios::in | std::ios::out);
      id2.seekp(16);
      id2.write(reinterpret_cast<const char*>(&end), 4);
    }
    for (const bool track : {false, true}) {
      VarnelDB db;
      db.Open(1, track ? base : folder.path(), track ? -1 : 0, track ? 0 : -1);
      ASSERT_EQ(db.GetBlockCount(), 1) << end;
      EXPECT_EQ(db.GetFileBlock(1).lastRecord, end) << end;
      char rec[FrameIndexRecord::kSize];
      for (const int32_t r : {end, end / 2, static_cast<int32_t>(records)})
        EXPECT_EQ(db.ReadIndexRecord(1, r, end, rec), EIO) << end;
      EXPECT_EQ(db.ReadIndexRecord(1, 3, end, rec), 0) << end;
      EXPECT_LE(db.reader().pageSlots(), static_cast<size_t>(records / RecordingReader::kPageRecords + 1)) << end;
    }
  }
}

// A new source's folder does not exist before its first recording: the
// object is a source object with no recordings, never a file track of a
// recording that does not exist, and it finds the recordings made later.
TEST(VarnelDB, SourceFolderThatDoesNotExistYetHasNoRecordings) {
  TempFolder folder;
  for (const std::string& path : {folder.path() + "new/", folder.path() + "new"}) {
    VarnelDB db;
    EXPECT_EQ(db.Open(7, path, 0, -1), 0) << path;
    EXPECT_EQ(db.GetFileCount(), 0);
    EXPECT_EQ(db.GetBlockCount(), 0);
    EXPECT_EQ(db.Getoldestfileindex(), 0);
    EXPECT_EQ(db.ForgetOldestFile(), "");
    EXPECT_FALSE(db.IsFree());
  }
}

TEST(VarnelDB, FolderWithoutTrailingSlashListsItsRecordings) {
  TempFolder folder;
  std::string seg(28, '\0');
  seg[8] = 1;
  seg[12] = 1;
  std::ofstream(folder.path() + "130216100000.id2", std::ios::binary) << seg;
  std::string noSlash = folder.path();
  noSlash.pop_back();
  VarnelDB db;
  EXPECT_EQ(db.Open(1, noSlash, 0, -1), 1);
  EXPECT_EQ(db.GetFileName(1), folder.path() + "130216100000");
}

}  // namespace
}  // namespace varnel
