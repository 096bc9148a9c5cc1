#include "flowrec/RecordingFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "common/PackedDateTime.h"
#include "components/recordformat/RecordingFileNames.h"
#include "flowrec/tests/RecordingReader.h"
#include "flowrec/tests/ScratchFolder.h"
#include "platform/File.h"

namespace varnel {
namespace {

using testing::packId2;
using testing::packIdx;
using testing::Recording;
using testing::ScratchFolder;
using testing::slurp;

constexpr int64_t kMb = 1048576;
constexpr int32_t kFeb16 = 41321;  // 16 February 2013

class RecordingFilesTest : public ::testing::Test {
 protected:
  RecordingFilesTest() : clock(std::make_shared<platform::ManualClock>()), files(clock) {
    clock->set({kFeb16, 12 * 3600.0});
    files.setDBPath(dir.path());
    files.onDebugEvent = [this](uint8_t level, const std::string& text) { events.emplace_back(level, text); };
    files.onRegistrySet = [this](const RecordingFiles::RegistryValues& values) {
      ++registryChanges;
      registry.insert(registry.end(), values.begin(), values.end());
    };
    files.onResetFilterChain = [this] { ++resets; };
  }
  bool reported(uint8_t level, const std::string& prefix) const {
    for (const auto& [l, t] : events)
      if (l == level && t.rfind(prefix, 0) == 0) return true;
    return false;
  }
  int countLevel(uint8_t level) const {
    int n = 0;
    for (const auto& e : events) n += e.first == level;
    return n;
  }

  ScratchFolder dir;
  std::shared_ptr<platform::ManualClock> clock;
  RecordingFiles files;
  std::vector<std::pair<uint8_t, std::string>> events;
  std::vector<std::pair<std::string, std::string>> registry;
  int registryChanges = 0;
  int resets = 0;
};

TEST_F(RecordingFilesTest, SizeLimit) {
  files.setFileLimitType(0);
  files.setFileLimitValue(10);
  files.setFileTime(41000);
  files.setBinPosition(10 * kMb - 760);
  EXPECT_EQ(files.CheckFileLimit(577), -1);
  EXPECT_EQ(files.fileTime(), 41000);
  EXPECT_EQ(files.CheckFileLimit(800), 0);
  EXPECT_EQ(files.fileTime(), -1);
  // A frame larger than the limit goes alone into an empty recording instead
  // of making a new empty recording at every call.
  files.setBinPosition(1);
  EXPECT_EQ(files.CheckFileLimit(11 * kMb), -1);
}

TEST_F(RecordingFilesTest, TimeLimit) {
  files.setFileLimitType(1);
  files.setFileLimitValue(24);
  files.setFileTime(kFeb16 + 0.5);
  files.setBinPosition(100);
  clock->set({kFeb16 + 1, 14.4 * 3600});  // 17 Feb 14:24
  EXPECT_EQ(files.CheckFileLimit(10), 1);
  EXPECT_DOUBLE_EQ(files.fileTime(), kFeb16 + 1.5);
  files.setFileTime(kFeb16 + 0.5);
  clock->set({kFeb16 + 3, 13 * 3600.0});  // 19 Feb 13:00, days without frames
  EXPECT_EQ(files.CheckFileLimit(10), 1);
  EXPECT_DOUBLE_EQ(files.fileTime(), kFeb16 + 3.5);
  clock->set({kFeb16 + 3, 20 * 3600.0});
  EXPECT_EQ(files.CheckFileLimit(10), -1);
  // Past 2000 MB before the period is over: a size rollover keeping the start.
  files.setBinPosition(2000 * kMb - 5);
  EXPECT_EQ(files.CheckFileLimit(10), 0);
  EXPECT_DOUBLE_EQ(files.fileTime(), kFeb16 + 3.5);
}

TEST_F(RecordingFilesTest, NewRecordingNameTimeAndRegistry) {
  files.setBinPosition(500);
  files.setRecordIndex(7);
  files.setSegmentIndex(3);
  files.setNewSegment(false);
  files.CreateNewDBFile(-1);
  EXPECT_EQ(files.FileName(), "130216120000");
  EXPECT_DOUBLE_EQ(files.fileTime(), 41321.5);
  EXPECT_EQ(files.binPosition(), 1);
  EXPECT_EQ(files.recordIndex(), 0);
  EXPECT_EQ(files.segmentIndex(), -1);
  EXPECT_TRUE(files.newSegment());
  EXPECT_EQ(resets, 1);
  EXPECT_TRUE(reported(5, "Creating new database filename: 130216120000"));
  ASSERT_EQ(registry.size(), 2u);
  EXPECT_EQ(registryChanges, 1);  // both values in one hive change
  EXPECT_EQ(registry[0], (std::pair<std::string, std::string>{"File", "130216120000"}));
  EXPECT_EQ(registry[1], (std::pair<std::string, std::string>{"FileTime", "00000000302DE440"}));
  // A given start time is kept (time rollover).
  clock->set({kFeb16, 12 * 3600.0 + 5});
  files.CreateNewDBFile(41321.25);
  EXPECT_DOUBLE_EQ(files.fileTime(), 41321.25);
}

TEST_F(RecordingFilesTest, NameFieldsArePadded) {
  clock->set({static_cast<int32_t>(DaysFromCivil(2009, 3, 5) - DaysFromCivil(1899, 12, 30)), 7 * 3600 + 8 * 60 + 9.75});
  EXPECT_EQ(files.TodayAsYYMMDD(), "090305");
  EXPECT_EQ(files.NowAsHHMMSS(), "070809");
}

TEST_F(RecordingFilesTest, NewRecordingNeverTakesAnExistingName) {
  files.CreateNewDBFile(-1);
  const std::string first = files.FileName();
  std::string err;
  ASSERT_EQ(files.OpendDBFiles(files.basePath(), err), 0);
  // Same second, files of the first recording exist: the next name moves on.
  files.CreateNewDBFile(-1);
  EXPECT_EQ(files.FileName(), "130216120001");
  // Same second, and the name just closed has no files yet: still a new name.
  files.CreateNewDBFile(-1);
  EXPECT_EQ(files.FileName(), "130216120002");
  EXPECT_EQ(first, "130216120000");
  // A leftover `.id2` alone also marks the name as taken.
  ScratchFolder::write(dir.file("130216120001.id2"), "");
  files.CreateNewDBFile(-1);
  EXPECT_EQ(files.FileName(), "130216120003");
  // The next second is free again once the clock gets there.
  clock->set({kFeb16, 12 * 3600.0 + 4});
  files.CreateNewDBFile(-1);
  EXPECT_EQ(files.FileName(), "130216120004");
}

TEST_F(RecordingFilesTest, OpenCreatesThreeFilesAndKeepsThemOpen) {
  files.setDBPath(dir.file("deep/er/"));
  files.CreateNewDBFile(-1);
  std::string err;
  ASSERT_EQ(files.OpendDBFiles(files.basePath(), err), 0);
  for (const char* ext : {".bin", ".idx", ".id2"}) EXPECT_TRUE(ScratchFolder::exists(files.basePath() + ext)) << ext;
  EXPECT_EQ(files.openedFile(), files.basePath());
  const auto bin = files.binFile();
  EXPECT_GT(bin, 0);
  EXPECT_EQ(files.OpendDBFiles(files.basePath(), err), 0);
  EXPECT_EQ(files.binFile(), bin);
  files.CloseDBFiles();
  EXPECT_EQ(files.binFile(), -1);
  EXPECT_EQ(files.idxFile(), -1);
  EXPECT_EQ(files.id2File(), -1);
  EXPECT_EQ(files.openedFile(), "");
}

TEST_F(RecordingFilesTest, OpenFailureClosesEverythingAndTellsWhy) {
  ScratchFolder::write(dir.file("blocked"), "a file where the folder should be");
  files.setDBPath(dir.file("blocked/"));
  files.CreateNewDBFile(-1);
  std::string err;
  EXPECT_NE(files.OpendDBFiles(files.basePath(), err), 0);
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(files.binFile(), -1);
  EXPECT_EQ(files.openedFile(), "");
}

bool recordingFileExists(const std::string& base) {
  for (const std::string_view ext : RecordingFileNames::kAll)
    if (ScratchFolder::exists(RecordingFileNames::path(base, ext))) return true;
  return false;
}

class RecycleTest : public RecordingFilesTest {
 protected:
  void SetUp() override {
    old = dir.file("120101000000");
    ScratchFolder::write(old + ".bin", "OLD-DATA");
    ScratchFolder::write(old + ".idx", packIdx(1, 8, 0, 20120101));
    ScratchFolder::write(old + ".id2", packId2(500, 0, 0, 20120101, 0, 0, 20120101));
    files.CreateNewDBFile(-1);
  }
  std::string old;
};

TEST_F(RecycleTest, TakesOverDataAndIndexOfTheOfferedRecording) {
  files.SetRecycleFile(old);
  std::string err;
  ASSERT_EQ(files.OpendDBFiles(files.basePath(), err), 0);
  EXPECT_EQ(slurp(files.basePath() + ".bin"), "OLD-DATA");
  EXPECT_EQ(slurp(files.basePath() + ".idx"), packIdx(1, 8, 0, 20120101));
  EXPECT_EQ(ScratchFolder::size(files.basePath() + ".id2"), 0u);
  for (const char* ext : {".bin", ".idx", ".id2"}) EXPECT_FALSE(ScratchFolder::exists(old + ext)) << ext;
  EXPECT_EQ(files.GetRecycleFile(), "");
  EXPECT_TRUE(reported(5, "Recycling file: " + old + " -> " + files.basePath()));
}

TEST_F(RecycleTest, OneCharacterOfferIsIgnoredAndStays) {
  files.SetRecycleFile("x");
  std::string err;
  ASSERT_EQ(files.OpendDBFiles(files.basePath(), err), 0);
  EXPECT_EQ(files.GetRecycleFile(), "x");
  EXPECT_TRUE(ScratchFolder::exists(old + ".bin"));
  EXPECT_EQ(ScratchFolder::size(files.basePath() + ".bin"), 0u);
}

TEST_F(RecycleTest, FailedIndexMoveLeavesTheOldRecordingWhole) {
  ::unlink((old + ".idx").c_str());
  files.SetRecycleFile(old);
  // The index cannot move (it is missing): the data file goes back.
  std::string err;
  ASSERT_EQ(files.OpendDBFiles(files.basePath(), err), 0);
  EXPECT_EQ(slurp(old + ".bin"), "OLD-DATA");
  EXPECT_TRUE(ScratchFolder::exists(old + ".id2"));
  EXPECT_EQ(ScratchFolder::size(files.basePath() + ".bin"), 0u);
  EXPECT_EQ(files.GetRecycleFile(), "");
  EXPECT_TRUE(reported(10, "Recycling failed: "));
}

TEST_F(RecycleTest, FailedDataMoveTouchesNothing) {
  ::unlink((old + ".bin").c_str());
  files.SetRecycleFile(old);
  std::string err;
  ASSERT_EQ(files.OpendDBFiles(files.basePath(), err), 0);
  EXPECT_TRUE(ScratchFolder::exists(old + ".idx"));
  EXPECT_TRUE(ScratchFolder::exists(old + ".id2"));
  EXPECT_EQ(ScratchFolder::size(files.basePath() + ".idx"), 0u);
  EXPECT_TRUE(reported(10, "Recycling failed: "));
}

// The recording being opened already has an index without its data (a
// resumed recording whose `.bin` was lost): an offered recording is not
// moved over it, and an open that fails (here at its third file) leaves
// both as they were; the offer waits for the next new recording.
TEST_F(RecycleTest, AnOfferIsNotTakenOntoANameThatHasFilesAndAFailedOpenLosesNeither) {
  const std::string target = files.basePath();
  ScratchFolder::write(target + ".idx", "TARGET-INDEX");
  files.SetRecycleFile(old);
  for (const bool fail : {true, false}) {
    SCOPED_TRACE(fail ? "failed open" : "open");
    std::string err;
    int opens = 0;
    const platform::ScopedFileFaults shortage(
        [&](platform::FileCall call) { return fail && call == platform::FileCall::Open && ++opens >= 3 ? EMFILE : 0; });
    EXPECT_EQ(files.OpendDBFiles(target, err) != 0, fail);
    files.CloseDBFiles();
    EXPECT_EQ(slurp(target + ".idx"), "TARGET-INDEX");
    EXPECT_EQ(slurp(old + ".bin"), "OLD-DATA");
    EXPECT_EQ(slurp(old + ".idx"), packIdx(1, 8, 0, 20120101));
    EXPECT_TRUE(ScratchFolder::exists(old + ".id2"));
    EXPECT_EQ(files.GetRecycleFile(), old);
  }
  // The next new recording takes it.
  clock->set({kFeb16, 13 * 3600.0});
  files.CreateNewDBFile(-1);
  std::string err;
  ASSERT_EQ(files.OpendDBFiles(files.basePath(), err), 0);
  EXPECT_EQ(slurp(files.basePath() + ".bin"), "OLD-DATA");
  EXPECT_FALSE(recordingFileExists(old));
}

// A drive that is full: the current recording cannot grow, so it never
// rolls over into the recording offered for reuse by itself.
TEST_F(RecycleTest, AfterNoSpaceTheNextSaveGoesIntoTheOfferedRecording) {
  files.setFileLimitType(RecordingFiles::kLimitBySize);
  files.setFileLimitValue(10);
  std::string err;
  const std::string first = files.basePath();
  ASSERT_EQ(files.OpendDBFiles(first, err), 0);
  // Without a lack of space, or without an offer, nothing moves.
  files.setRecordIndex(3);
  EXPECT_FALSE(files.MoveOnIntoRecycleFile());
  files.NoteNoSpace();
  EXPECT_FALSE(files.MoveOnIntoRecycleFile());
  files.SetRecycleFile(old);
  files.ClearNoSpace();
  EXPECT_FALSE(files.MoveOnIntoRecycleFile());

  // A recording with frames is left as it stands; a new one takes the offer.
  files.NoteNoSpace();
  registry.clear();
  EXPECT_TRUE(files.MoveOnIntoRecycleFile());
  EXPECT_NE(files.basePath(), first);
  EXPECT_EQ(files.binFile(), -1);
  EXPECT_TRUE(ScratchFolder::exists(first + ".id2"));
  EXPECT_EQ(registry.size(), 2u);
  ASSERT_EQ(files.OpendDBFiles(files.basePath(), err), 0);
  EXPECT_EQ(slurp(files.basePath() + ".bin"), "OLD-DATA");
  EXPECT_EQ(files.GetRecycleFile(), "");
  EXPECT_FALSE(files.MoveOnIntoRecycleFile());  // the lack of space was dealt with

  // A recording that holds no frame yet (its files open, the data file
  // pre-sized) goes, and is made again from the offer under its own name.
  const std::string second = files.basePath();
  const std::string other = dir.file("120102000000");
  ScratchFolder::write(other + ".bin", "OTHER-DATA");
  ScratchFolder::write(other + ".idx", packIdx(1, 10, 0, 20120102));
  ScratchFolder::write(other + ".id2", packId2(500, 0, 0, 20120102, 0, 0, 20120102));
  clock->set({kFeb16, 14 * 3600.0});
  files.CreateNewDBFile(-1);
  const std::string third = files.basePath();
  files.UseFastPreallocation(true);
  ASSERT_EQ(files.OpendDBFiles(third, err), 0);
  EXPECT_EQ(ScratchFolder::size(third + ".bin"), static_cast<size_t>(10 * kMb));
  files.SetRecycleFile(other);
  files.NoteNoSpace();
  EXPECT_TRUE(files.MoveOnIntoRecycleFile());
  EXPECT_EQ(files.basePath(), third);
  EXPECT_FALSE(recordingFileExists(third));
  ASSERT_EQ(files.OpendDBFiles(third, err), 0);
  EXPECT_EQ(slurp(third + ".bin"), "OTHER-DATA");
  EXPECT_TRUE(ScratchFolder::exists(second + ".bin"));
}

TEST_F(RecordingFilesTest, FastPreallocationSizes) {
  struct Case {
    uint8_t type;
    int16_t limit, block;
    int64_t expected;
  } cases[] = {{0, 10, 1, 10 * kMb}, {1, 24, 1, kMb}, {1, 24, 0, 0}};
  files.UseFastPreallocation(true);
  for (const auto& c : cases) {
    files.setFileLimitType(c.type);
    files.setFileLimitValue(c.limit);
    files.setPreAllocationBlock(c.block);
    files.CreateNewDBFile(-1);
    std::string err;
    ASSERT_EQ(files.OpendDBFiles(files.basePath(), err), 0);
    const auto size = ScratchFolder::size(files.basePath() + ".bin");
    // Where the file system cannot reserve space the file starts empty.
    EXPECT_TRUE(size == static_cast<uintmax_t>(c.expected) || size == 0u) << size;
    EXPECT_TRUE(reported(5, "FastPreallocation done: " + std::to_string(c.expected / kMb) + "MB in "));
  }
  // An existing data file is never pre-sized again.
  const std::string base = files.basePath();
  files.CloseDBFiles();
  ScratchFolder::write(base + ".bin", "keep");
  std::string err;
  ASSERT_EQ(files.OpendDBFiles(base, err), 0);
  EXPECT_EQ(slurp(base + ".bin"), "keep");
}

// ---- resume and repair ----

class ResumeTest : public RecordingFilesTest {
 protected:
  static constexpr int32_t kDate = 20130216;
  // A recording with two segments, the last from 120 to 300; records
  // 0..lastIntact hold frames of 100 bytes (record 300: 30000 bytes).
  void build(int32_t lastIntact, int64_t binLength = -1) {
    base = dir.file("130216100000");
    std::string idx, bin;
    int32_t pos = 1;
    for (int32_t r = 0; r <= 300; ++r) {
      const int32_t len = r == 300 ? 30000 : 100;
      idx += r <= lastIntact ? packIdx(pos, len, 100000000 + r * 1000, kDate) : packIdx(0, 0, 0, 0);
      pos += len;
    }
    binEnd = pos;
    ScratchFolder::write(base + ".idx", idx);
    ScratchFolder::write(base + ".bin", std::string(static_cast<size_t>(pos - 1), 'x'));
    if (binLength >= 0) ::truncate((base + ".bin").c_str(), binLength);
    ScratchFolder::write(base + ".id2", packId2(500, 0, 100000000, kDate, 119, 100119000, kDate) +
                                            packId2(500, 120, 100120000, kDate, 300, 100300000, kDate));
    files.setFileName("130216100000");
    files.setFileTime(41321.4);
  }
  std::string base;
  int32_t binEnd = 0;
};

TEST_F(ResumeTest, ContinuesAfterAnIntactLastFrame) {
  build(300);
  files.PrepareRun();
  EXPECT_EQ(files.FileName(), "130216100000");
  EXPECT_EQ(files.segmentIndex(), 1);
  EXPECT_EQ(files.recordIndex(), 301);
  EXPECT_EQ(files.binPosition(), binEnd);
  EXPECT_TRUE(files.newSegment());
  EXPECT_EQ(resets, 1);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(registry.empty());
}

TEST_F(ResumeTest, RepairsTheLastSegmentAndStartsANewRecording) {
  build(250);
  files.PrepareRun();
  EXPECT_TRUE(reported(10, "File " + base + " was corrupted. Data repaired. 50 frames lost."));
  const Recording rec(base);
  ASSERT_EQ(rec.segmentCount(), 2u);
  EXPECT_EQ(rec.segment(1), (testing::Id2Rec{500, 120, 100120000, kDate, 250, 100250000, kDate}));
  EXPECT_EQ(rec.segment(0).endFrame, 119);
  EXPECT_NE(files.FileName(), "130216100000");
  EXPECT_EQ(files.recordIndex(), 0);
  EXPECT_EQ(files.binPosition(), 1);
}

TEST_F(ResumeTest, NoRepairWhenOnlyTheSegmentStartSurvived) {
  build(120);
  const std::string before = slurp(dir.file("130216100000.id2"));
  files.PrepareRun();
  EXPECT_EQ(countLevel(10), 0);
  EXPECT_EQ(slurp(base + ".id2"), before);
  EXPECT_NE(files.FileName(), "130216100000");
}

TEST_F(ResumeTest, DamagedOrMissingFilesStartANewRecordingSilently) {
  for (int variant = 0; variant < 4; ++variant) {
    SCOPED_TRACE(variant);
    build(300);
    if (variant == 0) ScratchFolder::write(base + ".id2", std::string(30, 'a'));
    if (variant == 1) ScratchFolder::write(base + ".id2", "");
    if (variant == 2) ::unlink((base + ".idx").c_str());
    if (variant == 3) ::truncate((base + ".idx").c_str(), 300 * 18);  // shorter than the `.id2` says
    events.clear();
    files.PrepareRun();
    EXPECT_NE(files.FileName(), "130216100000");
    EXPECT_EQ(countLevel(10), 0);
    EXPECT_EQ(files.recordIndex(), 0);
  }
}

TEST_F(ResumeTest, IndexRecordPastTheEndOfTheDataIsNotTrusted) {
  // The last 31 frames' records reached the disk, their data did not.
  build(300, 270 * 100);
  files.PrepareRun();
  EXPECT_TRUE(reported(10, "File " + base + " was corrupted. Data repaired. 31 frames lost."));
  EXPECT_EQ(Recording(base).segment(1).endFrame, 269);
  EXPECT_NE(files.FileName(), "130216100000");
}

TEST_F(ResumeTest, LostLastRecordIsRepairedPastRecordsItCannotTrust) {
  // Record 300, the last one the `.id2` names, was lost; what stands in the
  // index around it must neither be continued after nor stretch the segment.
  struct Case {
    const char* name;
    std::string idxTail;  // replaces everything from record 300 on
  } cases[] = {
      // A recycled index: the slot holds the old recording's record, whose
      // data lies inside the data file.
      {"older recording's record", packIdx(1, 100, 100000000, 20120101)},
      // Intact records follow, past what the `.id2` names.
      {"intact records past the end",
       [] {
         std::string t = packIdx(0, 0, 0, 0);
         for (int32_t r = 301; r <= 400; ++r) t += packIdx(1 + r, 1, 100000000 + r * 1000, kDate);
         return t;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    build(299);
    std::string idx = slurp(base + ".idx");
    idx.replace(300 * 18, std::string::npos, c.idxTail);
    ScratchFolder::write(base + ".idx", idx);
    files.PrepareRun();
    EXPECT_TRUE(reported(10, "File " + base + " was corrupted. Data repaired. 1 frames lost."));
    EXPECT_EQ(Recording(base).segment(1).endFrame, 299);
    EXPECT_NE(files.FileName(), "130216100000");
    EXPECT_EQ(files.binPosition(), 1);
  }
}

TEST_F(ResumeTest, NoFileTimeMeansANewRecording) {
  build(300);
  files.setFileTime(0);
  files.PrepareRun();
  EXPECT_NE(files.FileName(), "130216100000");
  EXPECT_EQ(registry.size(), 2u);
}

TEST_F(RecordingFilesTest, FindLastValidIndexRecord) {
  struct Case {
    const char* name;
    std::string idx;
    int32_t expected;
  };
  const auto records = [](int total, int valid, bool firstUnused = false) {
    std::string s;
    for (int r = 0; r < total; ++r)
      s += (r < valid && !(firstUnused && r == 0)) ? packIdx(1 + r * 10, 10, r, 20130216) : packIdx(0, 0, 0, 0);
    return s;
  };
  const Case cases[] = {
      {"seven of ten", records(10, 7), 6},
      {"all ten", records(10, 10), 9},
      {"none used", records(10, 0), -1},
      {"only record 0 used", records(10, 1), 0},
      // The search trusts an unbroken run from record 0: a hole at 0 alone is
      // not looked at.
      {"hole at 0", records(10, 10, true), 9},
      {"one", records(1, 1), 0},
      {"17 bytes", std::string(17, '\x01'), -1},
      {"partial tail", records(3, 3) + "xx", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder::write(dir.file("f.idx"), c.idx);
    FrameIndexRecord rec;
    EXPECT_EQ(RecordingFiles::FindLastValidIndexRecord(dir.file("f.idx"), rec), c.expected);
    if (c.expected >= 0) {
      EXPECT_EQ(rec.time, c.expected);
    }
  }
  FrameIndexRecord rec;
  EXPECT_EQ(RecordingFiles::FindLastValidIndexRecord(dir.file("none.idx"), rec), -1);
  // With the data length given, records whose data lies past it do not count.
  ScratchFolder::write(dir.file("f.idx"), records(10, 10));
  RecordingFiles::IndexSearchLimits limits;
  limits.binLength = 45;
  EXPECT_EQ(RecordingFiles::FindLastValidIndexRecord(dir.file("f.idx"), rec, limits), 3);
  // Records stamped before a given moment do not count; the search may start later.
  limits = {};
  limits.notBeforeDate = 20130216;
  limits.notBeforeTime = 3;
  limits.firstRecord = 3;
  ScratchFolder::write(dir.file("f.idx"), records(6, 6) + packIdx(1, 1, 1, 20120101) + records(2, 0));
  EXPECT_EQ(RecordingFiles::FindLastValidIndexRecord(dir.file("f.idx"), rec, limits), 5);
  limits.firstRecord = 9;
  EXPECT_EQ(RecordingFiles::FindLastValidIndexRecord(dir.file("f.idx"), rec, limits), -1);
  // The search may end early too.
  limits = {};
  limits.lastRecord = 4;
  ScratchFolder::write(dir.file("f.idx"), records(10, 10));
  EXPECT_EQ(RecordingFiles::FindLastValidIndexRecord(dir.file("f.idx"), rec, limits), 4);
  limits.firstRecord = 5;
  EXPECT_EQ(RecordingFiles::FindLastValidIndexRecord(dir.file("f.idx"), rec, limits), -1);
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// Damaged files of every shape: resume never reads out of bounds, never
// trusts a record outside the files, and leaves positions it can write at.
TEST_F(RecordingFilesTest, ResumeSurvivesArbitraryDamage) {
  uint32_t seed = 12345;
  const auto rnd = [&seed](uint32_t bound) {
    seed = seed * 1664525u + 1013904223u;
    return bound == 0 ? 0u : (seed >> 8) % bound;
  };
  const int32_t interesting[] = {0, 1, -1, 2, 17, 18, 300, INT32_MAX, INT32_MIN, 1 << 20};
  const auto pick = [&]() -> int32_t { return rnd(3) == 0 ? static_cast<int32_t>(rnd(400)) : interesting[rnd(10)]; };
  int repairs = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const std::string base = dir.file("130216100000");
    std::string id2;
    const uint32_t segs = rnd(4);
    for (uint32_t s = 0; s < segs; ++s) id2 += packId2(pick(), pick(), pick(), 20130216, pick(), pick(), 20130216);
    if (rnd(4) == 0) id2.resize(rnd(static_cast<uint32_t>(id2.size()) + 1));
    std::string idx;
    const uint32_t recs = rnd(400);
    for (uint32_t r = 0; r < recs; ++r) idx += packIdx(pick(), pick(), pick(), 20130216);
    ScratchFolder::write(base + ".id2", id2);
    ScratchFolder::write(base + ".idx", idx);
    ScratchFolder::write(base + ".bin", std::string(rnd(5000), 'b'));
    files.setFileName("130216100000");
    files.setFileTime(41321.4);
    files.PrepareRun();
    // A repair only shortens the last segment, to a frame inside both files.
    const Recording after(base);
    if (after.id2 != id2) {
      ++repairs;
      ASSERT_EQ(after.id2.size(), id2.size());
      const auto was = testing::Recording::segmentsOnly(id2).segment(after.segmentCount() - 1);
      const auto now = after.segment(after.segmentCount() - 1);
      EXPECT_GT(now.endFrame, was.startFrame);
      EXPECT_LT(now.endFrame, was.endFrame);
      const auto last = after.record(static_cast<size_t>(now.endFrame));
      EXPECT_GE(last.pos, 1);
      EXPECT_LE(static_cast<int64_t>(last.pos) - 1 + last.len, static_cast<int64_t>(after.bin.size()));
    }
    EXPECT_GE(files.binPosition(), 1);
    EXPECT_GE(files.recordIndex(), 0);
    EXPECT_GE(files.segmentIndex(), -1);
    if (files.FileName() == "130216100000") {
      // Continued: right after a last frame that lies inside both files.
      const Recording rec(base);
      const auto last = rec.record(static_cast<size_t>(files.recordIndex() - 1));
      EXPECT_GE(last.pos, 1);
      EXPECT_LE(static_cast<int64_t>(last.pos) - 1 + last.len, static_cast<int64_t>(rec.bin.size()));
      EXPECT_EQ(files.binPosition(), static_cast<int64_t>(last.pos) + last.len);
    }
    for (const char* ext : {".bin", ".idx", ".id2"}) ::unlink((base + ext).c_str());
  }
  EXPECT_GT(repairs, 0);
}

}  // namespace
}  // namespace varnel
