// Storage housekeeping over recordings made by hand, with engines that own
// their folders and a drive whose free space the test sets.

#include "server/storage/StorageCleanup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/Clock.h"
#include "server/storage/VolumeTable.h"
#include "server/storage/tests/StorageFixtures.h"

namespace varnel::testing {
namespace {

class StorageCleanupTest : public ::testing::Test {
 protected:
  StorageCleanupTest() {
    files = std::make_shared<FaultyStorageFiles>(fileUtils);
    space = std::make_shared<FakeDriveSpace>();
    cleanup = std::make_unique<StorageCleanup>(tp.process, volumes, engines, fSrcDB, fileUtils, files, space);
    dataRoot = tp.home.path() + "data/";
    std::filesystem::create_directories(dataRoot);
    drive = fileUtils.GetPathDrive(dataRoot);
    // Free space follows what lies in the data folder, on a 100 MB drive.
    space->free = [this](const std::string& d) -> int32_t {
      if (d != drive) return -1;
      return static_cast<int32_t>(capacityMB - bytesBelow(dataRoot) / kMB);
    };
  }

  // An engine recording into data/<name>/ with a size limit, its working
  // recording on disk.
  int32_t addSource(const std::string& name, int16_t srcId, int16_t limitMB, uint8_t limitType = 0) {
    const std::string folder = dataRoot + name + "/";
    std::filesystem::create_directories(folder);
    const int16_t e = engines.AllocFlowrec();
    Flowrec& engine = engines[e];
    engine.registryWrite = [](const std::string&, const std::string&, const std::string&) {};
    engine.SourceName(name);
    engine.SetSrcID(srcId);
    engine.DBPath(folder);
    engine.SetFileSizeLimit(limitMB);
    engine.SetFileLimitType(limitType);
    engine.PrepareEngine();
    writeRecording(engine.recordingFiles().basePath(), 20991231, 235959000, 1);
    return e;
  }
  std::string folderOf(int32_t e) { return engines[e].DBPath(); }
  std::string working(int32_t e) { return engines[e].recordingFiles().basePath(); }

  // The sources' index objects, opened on their folders as the loader does.
  void openIndexes() {
    const int32_t n = engines.upperBound();
    fSrcDB.reset(n);
    fSrcDB.setSourceCount(n);
    for (int32_t e = 1; e <= n; ++e) {
      auto db = std::make_shared<VarnelDB>();
      db->Open(engines[e].GetSrcID(), folderOf(e), 0, -1);
      fSrcDB.set(e, std::move(db));
    }
  }
  bool listed(int32_t k, const std::string& base) { return fSrcDB.entry(k)->FindFileIndex(base) >= 1; }

  int32_t addDrive(int32_t reserveMB) {
    const int32_t v = volumes.append(drive);
    volumes.record(v).ReserveMB = reserveMB;
    return v;
  }

  TestProcess tp;
  FileUtils fileUtils;
  FlowrecPool engines;
  RecordingIndexTable fSrcDB;
  VolumeTable volumes{tp.process};
  std::shared_ptr<FaultyStorageFiles> files;
  std::shared_ptr<FakeDriveSpace> space;
  std::unique_ptr<StorageCleanup> cleanup;
  std::string dataRoot;
  std::string drive;
  int64_t capacityMB = 100;
};

TEST_F(StorageCleanupTest, DeletesOldestFirstAcrossSourcesUntilAboveTheReserve) {
  const int32_t a = addSource("A", 1, 5);
  const int32_t b = addSource("B", 2, 5);
  const std::string a1 = folderOf(a) + "200101000000", a2 = folderOf(a) + "200103000000";
  const std::string b1 = folderOf(b) + "200102000000", b2 = folderOf(b) + "200104000000";
  writeRecording(a1, 20200101, 0, 20);
  writeRecording(b1, 20200102, 0, 20);
  writeRecording(a2, 20200103, 0, 20);
  writeRecording(b2, 20200104, 0, 20);
  openIndexes();
  addDrive(40);  // 82 MB used: 18 free; each deletion frees 20

  cleanup->CleanupAllVolumes();

  // 18 -> 38 -> 58: two deletions, the two oldest, in age order.
  EXPECT_EQ(tp.linesStarting("Cleanup deleting: "),
            (std::vector<std::string>{"Cleanup deleting: " + a1, "Cleanup deleting: " + b1}));
  EXPECT_FALSE(recordingOnDisk(a1));
  EXPECT_FALSE(recordingOnDisk(b1));
  EXPECT_TRUE(recordingOnDisk(a2));
  EXPECT_TRUE(recordingOnDisk(b2));
  EXPECT_FALSE(listed(a, a1));
  EXPECT_FALSE(listed(b, b1));
  EXPECT_TRUE(listed(a, a2));
  EXPECT_TRUE(listed(b, b2));
  EXPECT_TRUE(recordingOnDisk(working(a)));
  EXPECT_TRUE(recordingOnDisk(working(b)));
  EXPECT_TRUE(tp.linesStarting("CLEANUP ERROR").empty());
  // The index and segment files go first, the data last.
  EXPECT_EQ(std::vector<std::string>(files->removed.begin(), files->removed.begin() + 3),
            (std::vector<std::string>{a1 + ".idx", a1 + ".id2", a1 + ".bin"}));
}

// A client deleted the middle recording ("0021" removes the files, then the
// index forgets it): housekeeping still finds and deletes the oldest, and the
// index keeps the newer recording's block number.
TEST_F(StorageCleanupTest, DeletesTheOldestAfterAMiddleRecordingWasDeleted) {
  const int32_t a = addSource("A", 1, 5);
  const std::string a1 = folderOf(a) + "200101000000", a2 = folderOf(a) + "200102000000",
                    a3 = folderOf(a) + "200103000000";
  writeRecording(a1, 20200101, 0, 20);
  writeRecording(a2, 20200102, 0, 20);
  writeRecording(a3, 20200103, 0, 20);
  openIndexes();
  const std::shared_ptr<VarnelDB> db = fSrcDB.entry(a);
  ASSERT_EQ(db->GetBlockCount(), 4);  // the three and the working recording
  for (const char* ext : {".bin", ".idx", ".id2"}) std::filesystem::remove(a2 + ext);
  ASSERT_TRUE(db->RemoveFileIndex(db->FindFileIndex(a2)));
  EXPECT_EQ(db->GetBlockOffset(), 0);
  addDrive(60);  // 41 MB used: 59 free; one deletion frees 20

  cleanup->CleanupAllVolumes();

  EXPECT_EQ(tp.linesStarting("Cleanup deleting: "), (std::vector<std::string>{"Cleanup deleting: " + a1}));
  EXPECT_FALSE(recordingOnDisk(a1));
  EXPECT_FALSE(listed(a, a1));
  EXPECT_TRUE(recordingOnDisk(a3));
  EXPECT_TRUE(listed(a, a3));
  EXPECT_TRUE(recordingOnDisk(working(a)));
  EXPECT_TRUE(tp.linesStarting("CLEANUP ERROR").empty());
  EXPECT_EQ(db->GetBlockOffset(), 2);
  EXPECT_EQ(db->GetBlockIndex(20200102, 120000000), -1);
  EXPECT_EQ(db->GetNextBlockIndex(20200102, 120000000), 3);
  EXPECT_EQ(db->GetFileName(db->GetFileBlock(3).fileId), a3);
  EXPECT_EQ(db->Getoldestfileindex(), db->FindFileIndex(a3));
}

TEST_F(StorageCleanupTest, LeavesTheDriveAloneAboveTwiceTheReserveWithoutAReserveOrUnreadable) {
  const int32_t a = addSource("A", 1, 5);
  const std::string a1 = folderOf(a) + "200101000000";
  writeRecording(a1, 20200101, 0, 20);
  openIndexes();
  const int32_t v = addDrive(39);  // 79 free: above 2 x 39
  cleanup->CleanupAllVolumes();
  EXPECT_TRUE(recordingOnDisk(a1));
  EXPECT_TRUE(tp.linesStarting("RefreshOldestFileInfo").empty());

  volumes.record(v).ReserveMB = -90;  // maintenance switched off
  cleanup->CleanupAllVolumes();
  volumes.record(v).ReserveMB = 90;
  space->free = [](const std::string&) { return -1; };
  cleanup->CleanupAllVolumes();
  EXPECT_TRUE(recordingOnDisk(a1));
  EXPECT_TRUE(listed(a, a1));
  EXPECT_EQ(tp.linesStarting("Volume " + drive + " has -1 MB of free space.").size(), 1u);
}

TEST_F(StorageCleanupTest, OffersTheOldestForReuseToAnEngineWhoseLimitMatches) {
  const int32_t a = addSource("A", 1, 7);      // limit differs from the recordings' size
  const int32_t b = addSource("B", 2, 20, 1);  // limited by time
  const int32_t c = addSource("C", 3, 20);
  const std::string a1 = folderOf(a) + "200101000000", a2 = folderOf(a) + "200102000000";
  writeRecording(a1, 20200101, 0, 20);
  writeRecording(a2, 20200102, 0, 20);
  openIndexes();
  addDrive(30);  // 43 used: 57 free, between the reserve and twice it

  cleanup->CleanupAllVolumes();

  // C takes the oldest; the next one finds no engine (C has one waiting) and
  // the pass ends for the drive without deleting.
  EXPECT_EQ(engines[c].GetRecycleFile(), a1);
  EXPECT_EQ(engines[a].GetRecycleFile(), "");
  EXPECT_EQ(engines[b].GetRecycleFile(), "");
  EXPECT_EQ(tp.linesStarting("Flowrec("), (std::vector<std::string>{"Flowrec(3, C) got recycle file: " + a1}));
  EXPECT_TRUE(tp.linesStarting("Cleanup deleting").empty());
  EXPECT_TRUE(recordingOnDisk(a1));
  EXPECT_FALSE(listed(a, a1));  // the engine owns it now
  EXPECT_TRUE(listed(a, a2));
}

TEST_F(StorageCleanupTest, NeverTouchesTheWorkingOrAWaitingRecordingEvenAfterAReload) {
  const int32_t a = addSource("A", 1, 20);
  const int32_t b = addSource("B", 2, 5);
  const std::string a1 = folderOf(a) + "200101000000";
  writeRecording(a1, 20200101, 0, 20);
  // B writes only its working recording, which is also its oldest.
  std::filesystem::resize_file(working(b) + ".bin", 30 * kMB);
  openIndexes();
  addDrive(40);  // 52 used: 48 free -> a1 goes to A for reuse
  cleanup->CleanupAllVolumes();
  ASSERT_EQ(engines[a].GetRecycleFile(), a1);

  // A reload opens the folders afresh: a1 is listed again while A still has
  // it waiting. With the drive below its reserve, nothing may go.
  openIndexes();
  ASSERT_TRUE(listed(a, a1));
  capacityMB = 60;
  cleanup->CleanupAllVolumes();
  EXPECT_TRUE(recordingOnDisk(a1));
  EXPECT_TRUE(recordingOnDisk(working(a)));
  EXPECT_TRUE(recordingOnDisk(working(b)));
  EXPECT_TRUE(tp.linesStarting("Cleanup deleting").empty());
  EXPECT_EQ(tp.linesStarting("fSrcDB(B).Getoldestfileindex=").back(), "fSrcDB(B).Getoldestfileindex=0");
  EXPECT_TRUE(cleanup->RecordingInUse(a1));
  EXPECT_TRUE(cleanup->RecordingInUse(working(b)));
  EXPECT_FALSE(cleanup->RecordingInUse(folderOf(b) + "200101000000"));
  // An element left released (its source gone) would hold its waiting
  // recording for good; running again without it, it makes a new recording.
  engines[a].ReleaseNGN();
  EXPECT_FALSE(cleanup->RecordingInUse(a1));
}

TEST_F(StorageCleanupTest, ADeleteThatFailsIsTriedAgainNextPassAndThePassGoesOnWithTheNextOldest) {
  const int32_t a = addSource("A", 1, 5);
  const std::string a1 = folderOf(a) + "200101000000", a2 = folderOf(a) + "200102000000";
  const std::string a3 = folderOf(a) + "200103000000";
  writeRecording(a1, 20200101, 0, 20);
  writeRecording(a2, 20200102, 0, 20);
  writeRecording(a3, 20200103, 0, 20);
  openIndexes();
  addDrive(60);  // 61 used: 39 free, below the reserve
  files->failRemove.insert(a1 + ".idx");

  cleanup->CleanupAllVolumes();

  // a1 stays, a2 goes (59 free), a3 goes (79 free): above the reserve.
  EXPECT_EQ(
      tp.linesStarting("Cleanup deleting: "),
      (std::vector<std::string>{"Cleanup deleting: " + a1, "Cleanup deleting: " + a2, "Cleanup deleting: " + a3}));
  EXPECT_EQ(tp.linesStarting("Cleanup could not delete "),
            (std::vector<std::string>{"Cleanup could not delete " + a1 + ".idx: Permission denied"}));
  EXPECT_TRUE(listed(a, a1));  // still known: the next pass tries again
  EXPECT_TRUE(recordingWhole(a1));
  EXPECT_FALSE(recordingOnDisk(a2));
  EXPECT_FALSE(listed(a, a2));
  EXPECT_FALSE(recordingOnDisk(a3));
  EXPECT_TRUE(recordingOnDisk(working(a)));

  // Once the file can go, the next pass (below the reserve again) deletes it.
  files->failRemove.clear();
  capacityMB = 60;
  cleanup->CleanupAllVolumes();
  EXPECT_FALSE(recordingOnDisk(a1));
  EXPECT_FALSE(listed(a, a1));
  EXPECT_TRUE(recordingOnDisk(working(a)));
  EXPECT_EQ(tp.linesStarting("Cleanup could not delete ").size(), 1u);
}

TEST_F(StorageCleanupTest, ARealFileThatCannotBeUnlinkedDoesNotStopTheDrivesHousekeeping) {
  // A folder where the index file should be: unlink fails for root as well.
  cleanup->setFiles(std::make_shared<SystemStorageFiles>(fileUtils));
  const int32_t a = addSource("A", 1, 5);
  const int32_t b = addSource("B", 2, 5);
  const std::string a1 = folderOf(a) + "200101000000", b1 = folderOf(b) + "200102000000";
  const std::string a2 = folderOf(a) + "200103000000";
  writeRecording(a1, 20200101, 0, 20);
  writeRecording(b1, 20200102, 0, 20);
  writeRecording(a2, 20200103, 0, 20);
  std::filesystem::remove(a1 + ".idx");
  std::filesystem::create_directories(a1 + ".idx/held");
  openIndexes();
  addDrive(80);

  cleanup->CleanupAllVolumes();
  capacityMB = 80;  // below the reserve again
  cleanup->CleanupAllVolumes();

  // Every pass tries a1 once and goes on with the other sources' recordings.
  const auto failed = tp.linesStarting("Cleanup could not delete " + a1 + ".idx: ");
  EXPECT_EQ(failed.size(), 2u);
  EXPECT_TRUE(listed(a, a1));
  EXPECT_TRUE(ScratchFolder::exists(a1 + ".id2"));  // still found, also after a restart
  EXPECT_FALSE(recordingOnDisk(b1));
  EXPECT_FALSE(listed(b, b1));
  EXPECT_FALSE(recordingOnDisk(a2));
  EXPECT_TRUE(recordingOnDisk(working(a)));
  EXPECT_TRUE(recordingOnDisk(working(b)));
}

TEST_F(StorageCleanupTest, ADriveAskedForIsLookedAfterAtOnceAndOnlyOnce) {
  const int32_t a = addSource("A", 1, 5);
  const std::string a1 = folderOf(a) + "200101000000";
  writeRecording(a1, 20200101, 0, 20);
  openIndexes();
  addDrive(80);
  const int32_t other = volumes.append("/elsewhere");
  volumes.record(other).ReserveMB = 80;

  cleanup->CleanupRequestedVolumes();  // nothing asked for
  EXPECT_TRUE(space->asked.empty());
  cleanup->RequestCleanup(drive);
  cleanup->RequestCleanup(drive);
  EXPECT_TRUE(cleanup->cleanupRequested());
  cleanup->CleanupRequestedVolumes();
  EXPECT_EQ(tp.linesStarting("Volume " + drive + " is full: cleanup at once."),
            (std::vector<std::string>{"Volume " + drive + " is full: cleanup at once."}));
  EXPECT_FALSE(recordingOnDisk(a1));
  EXPECT_TRUE(std::none_of(space->asked.begin(), space->asked.end(), [](const auto& d) { return d == "/elsewhere"; }));
  EXPECT_FALSE(cleanup->cleanupRequested());
  // The periodic pass serves what was asked for meanwhile.
  cleanup->RequestCleanup(drive);
  cleanup->CleanupAllVolumes();
  EXPECT_FALSE(cleanup->cleanupRequested());
}

TEST_F(StorageCleanupTest, TheOldestCacheIsLookedUpAgainAtEveryPass) {
  const int32_t a = addSource("A", 1, 5);
  const std::string a1 = folderOf(a) + "200101000000";
  writeRecording(a1, 20200101, 0, 20);
  openIndexes();
  const int32_t v = addDrive(80);
  // A stale cache from before a reload: a recording of another index entry.
  VolumeRecord& r = volumes.record(v);
  r.OldestFilePath = folderOf(a) + "190101000000";
  r.OldestFileTime = 1;
  r.OldestFileDB = 7;
  cleanup->CleanupAllVolumes();
  EXPECT_EQ(tp.linesStarting("Cleanup deleting: ").front(), "Cleanup deleting: " + a1);
  EXPECT_FALSE(recordingOnDisk(a1));
  EXPECT_FALSE(listed(a, a1));
  EXPECT_TRUE(tp.linesStarting("CLEANUP ERROR").empty());
}

TEST_F(StorageCleanupTest, ARecordingIsForgottenByNameWhereverTheReloadPutIt) {
  const int32_t a = addSource("A", 1, 5);
  const int32_t b = addSource("B", 2, 5);
  const std::string b1 = folderOf(b) + "200101000000";
  writeRecording(b1, 20200101, 0, 20);
  openIndexes();
  // The deletion's own events run a reload that swaps the entries.
  auto first = fSrcDB.entry(1), second = fSrcDB.entry(2);
  const int32_t v = addDrive(80);
  cleanup->RefreshOldestFileInfo(v);
  ASSERT_EQ(volumes.record(v).OldestFilePath, b1);
  ASSERT_EQ(volumes.record(v).OldestFileDB, 2);
  fSrcDB.set(1, second);
  fSrcDB.set(2, first);
  cleanup->CleanupAllVolumes();
  EXPECT_FALSE(second->FindFileIndex(b1) >= 1);
  EXPECT_TRUE(tp.linesStarting("CLEANUP ERROR").empty());
  EXPECT_TRUE(recordingOnDisk(working(a)));
}

// --- the volume table ---

TEST_F(StorageCleanupTest, TheTableHoldsTheDriveListThenDrivesNamedOnlyByVolumeValues) {
  const std::string key = "Software\\Brenvik\\Varnel2\\Volume\\";
  tp.registry.Registry_Set(key, "/", "500");
  tp.registry.Registry_Set(key, "/mnt/usb", "1200");
  tp.registry.Registry_Set(key, "/BOOT", "12345");  // out of range: 0, and the same drive as /boot
  tp.registry.Registry_Set(key, "/srv", "-300");
  VolumeTable table(tp.process);
  table.BuildVolumeTable(tp.registry, {"/", "/boot", "/data"});
  ASSERT_EQ(table.upperBound(), 5);
  const std::vector<std::pair<std::string, int32_t>> expected = {
      {"/", 500}, {"/boot", 0}, {"/data", 0}, {"/mnt/usb", 1200}, {"/srv", -300}};
  for (int32_t v = 1; v <= 5; ++v) {
    EXPECT_EQ(table.record(v).Drive, expected[static_cast<size_t>(v - 1)].first);
    EXPECT_EQ(table.record(v).ReserveMB, expected[static_cast<size_t>(v - 1)].second);
    EXPECT_EQ(table.record(v).OldestFileTime, -1);
  }
  EXPECT_EQ(table.FindVolume("/mnt/usb"), 4);
  EXPECT_EQ(table.FindVolume("/Data"), -1);
  EXPECT_EQ(table.FindVolume("/nowhere"), -1);
}

TEST_F(StorageCleanupTest, ARecordingDriveWithoutAReserveIsReported) {
  VolumeTable table(tp.process);
  std::string label;
  table.showLabel = [&](const std::string& text) { label = text; };
  table.BuildVolumeTable(tp.registry, {"/", "/data"});
  table.record(2).ReserveMB = 700;
  table.CheckCleanupSetting("/data");  // has one
  table.CheckCleanupSetting("/else");  // not in the table
  EXPECT_EQ(label, "");
  table.CheckCleanupSetting("/");
  EXPECT_EQ(label, "/ kettal puudub 'cleanup' seadistus!!");
  EXPECT_EQ(tp.linesStarting("/ kettal").size(), 1u);
  EXPECT_EQ(table.record(1).ReserveMB, 0);  // windowed: stays unmaintained

  tp.process.RunningAsService = true;
  table.CheckCleanupSetting("/");
  EXPECT_EQ(table.record(1).ReserveMB, 9999);
  EXPECT_EQ(tp.registry.Registry_Get("Software\\Brenvik\\Varnel2\\Volume\\", "/", "none"), "none");
}

// Which of a recording's files cannot be removed: what stays after the
// pass, and that the recording goes at a later pass once it can.
struct DeleteFailure {
  const char* failing;
  std::vector<const char*> left;  // files still there after the failed pass
};

void PrintTo(const DeleteFailure& c, std::ostream* os) { *os << c.failing; }

class DeleteOrderTest : public StorageCleanupTest, public ::testing::WithParamInterface<DeleteFailure> {};

TEST_P(DeleteOrderTest, AFailedFirstDeleteLeavesTheRecordingWholeAndEveryFailureIsTriedAgain) {
  const DeleteFailure& c = GetParam();
  const int32_t a = addSource("A", 1, 5);
  const std::string a1 = folderOf(a) + "200101000000";
  writeRecording(a1, 20200101, 0, 20);
  openIndexes();
  addDrive(80);
  files->failRemove.insert(a1 + c.failing);

  cleanup->CleanupAllVolumes();
  EXPECT_EQ(tp.linesStarting("Cleanup could not delete "),
            (std::vector<std::string>{"Cleanup could not delete " + a1 + c.failing + ": Permission denied"}));
  for (const char* ext : {".bin", ".idx", ".id2"}) {
    const bool left = std::find_if(c.left.begin(), c.left.end(),
                                   [&](const char* e) { return std::string(e) == ext; }) != c.left.end();
    EXPECT_EQ(ScratchFolder::exists(a1 + ext), left) << ext;
  }
  EXPECT_TRUE(listed(a, a1));  // known until it is gone
  if (std::string(c.failing) == ".idx") {
    // Whole: its frames and their data are all still there.
    EXPECT_EQ(Recording(a1).lastFrame(), 0);
  }

  cleanup->CleanupAllVolumes();  // still failing: tried again and logged again
  EXPECT_GE(tp.linesStarting("Cleanup could not delete ").size(), 2u);
  EXPECT_TRUE(recordingOnDisk(a1));

  files->failRemove.clear();
  cleanup->CleanupAllVolumes();
  EXPECT_FALSE(recordingOnDisk(a1));
  EXPECT_FALSE(listed(a, a1));
  EXPECT_TRUE(recordingOnDisk(working(a)));
}

INSTANTIATE_TEST_SUITE_P(EachFile, DeleteOrderTest,
                         ::testing::Values(DeleteFailure{".idx", {".bin", ".idx", ".id2"}},
                                           DeleteFailure{".id2", {".bin", ".id2"}}, DeleteFailure{".bin", {".bin"}}),
                         [](const auto& info) { return std::string(info.param.failing + 1); });

// Sets or clears the immutable attribute: such a file can be neither removed
// nor renamed, by root as well. False where the file system has no such flag.
bool setImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// The undeletable index: given for reuse, the engine cannot move it
// and gives it up; housekeeping deletes it at every pass until it can.
TEST_F(StorageCleanupTest, AnOfferedRecordingTheEngineCouldNotMoveIsDeletedAndTriedAgain) {
  cleanup->setFiles(std::make_shared<SystemStorageFiles>(fileUtils));
  const int32_t a = addSource("A", 1, 20);
  const std::string a1 = folderOf(a) + "200101000000";
  writeRecording(a1, 20200101, 0, 20);
  openIndexes();
  addDrive(40);  // 40 used: 60 free, between the reserve and twice it
  if (!setImmutable(a1 + ".idx", true)) GTEST_SKIP() << "no immutable files here";
  struct Mutable {
    std::string path;
    ~Mutable() { setImmutable(path, false); }
  } undo{a1 + ".idx"};

  cleanup->CleanupAllVolumes();
  ASSERT_EQ(engines[a].GetRecycleFile(), a1);
  ASSERT_FALSE(listed(a, a1));
  // The engine's next recording cannot take it over.
  RecordingFiles& rf = engines[a].recordingFiles();
  rf.CreateNewDBFile(RecordingFiles::kFileTimeNow);
  std::string errorText;
  ASSERT_EQ(rf.OpendDBFiles(rf.basePath(), errorText), 0);
  rf.CloseDBFiles();
  EXPECT_EQ(engines[a].GetRecycleFile(), "");
  EXPECT_TRUE(recordingWhole(a1));

  cleanup->CleanupAllVolumes();
  cleanup->CleanupAllVolumes();
  EXPECT_EQ(tp.linesStarting("Cleanup deleting a recording that was not reused: " + a1).size(), 2u);
  EXPECT_EQ(tp.linesStarting("Cleanup could not delete " + a1 + ".idx: ").size(), 2u);
  // Whole while it cannot go.
  EXPECT_TRUE(recordingWhole(a1));

  ASSERT_TRUE(setImmutable(a1 + ".idx", false));
  openIndexes();  // a reload lists it again
  ASSERT_TRUE(listed(a, a1));
  cleanup->CleanupAllVolumes();
  EXPECT_FALSE(recordingOnDisk(a1));
  EXPECT_FALSE(listed(a, a1));
  cleanup->CleanupAllVolumes();
  EXPECT_EQ(tp.linesStarting("Cleanup deleting a recording that was not reused: " + a1).size(), 3u);
}

// A recording taken over, or one an engine still has waiting, is never
// deleted as untaken.
TEST_F(StorageCleanupTest, AnOfferTheEngineTookOrStillHoldsIsLeftAlone) {
  const int32_t a = addSource("A", 1, 20);
  const int32_t b = addSource("B", 2, 20);
  const std::string a1 = folderOf(a) + "200101000000", b1 = folderOf(b) + "200102000000";
  writeRecording(a1, 20200101, 0, 20);
  writeRecording(b1, 20200102, 0, 20);
  openIndexes();
  addDrive(35);  // 42 used: 58 free
  cleanup->CleanupAllVolumes();
  ASSERT_EQ(engines[a].GetRecycleFile(), a1);
  ASSERT_EQ(engines[b].GetRecycleFile(), b1);
  RecordingFiles& rf = engines[a].recordingFiles();
  rf.CreateNewDBFile(RecordingFiles::kFileTimeNow);
  std::string errorText;
  ASSERT_EQ(rf.OpendDBFiles(rf.basePath(), errorText), 0);
  rf.CloseDBFiles();
  EXPECT_FALSE(recordingOnDisk(a1));
  cleanup->CleanupAllVolumes();
  EXPECT_TRUE(recordingOnDisk(b1));
  EXPECT_EQ(engines[b].GetRecycleFile(), b1);
  EXPECT_TRUE(ScratchFolder::exists(rf.basePath() + ".bin"));
  EXPECT_TRUE(tp.linesStarting("Cleanup deleting").empty());
}

// Files left by an open that never finished (the process was killed between
// making the data file and the segment file): removed by the periodic pass,
// on a drive with or without a reserve, with a log line each.
TEST_F(StorageCleanupTest, LeftoversOfAnUnfinishedOpenAreRemovedAndNothingElse) {
  auto clock = std::make_shared<platform::ManualClock>();
  cleanup->setClock(clock);
  const int32_t a = addSource("A", 1, 20);
  const int32_t b = addSource("B", 2, 20);
  const std::string folder = folderOf(a);
  const std::string binOnly = folder + "200101000000", binAndIdx = folder + "200102000000";
  const std::string idxOnly = folderOf(b) + "200103000000", whole = folder + "200104000000";
  const std::string emptyId2 = folder + "200105000000";
  ScratchFolder::write(binOnly + ".bin", std::string(4096, '\0'));
  ScratchFolder::write(binAndIdx + ".bin", std::string(4096, '\0'));
  ScratchFolder::write(binAndIdx + ".idx", std::string());
  ScratchFolder::write(idxOnly + ".idx", std::string(36, '\0'));
  writeRecording(whole, 20200104, 0, 1);
  ScratchFolder::write(emptyId2 + ".bin", std::string(4096, '\0'));
  ScratchFolder::write(emptyId2 + ".id2", std::string());
  ScratchFolder::write(folder + "notes.bin", "mine");
  // B's working recording before its segment file is made, and a recording
  // A has waiting for reuse.
  std::filesystem::remove(working(b) + ".id2");
  const std::string waiting = folder + "200106000000";
  ScratchFolder::write(waiting + ".bin", "x");
  engines[a].SetRecycleFile(waiting);
  openIndexes();

  cleanup->CleanupAllVolumes();  // no drive has a reserve

  for (const std::string& gone : {binOnly, binAndIdx, idxOnly}) {
    EXPECT_FALSE(recordingOnDisk(gone)) << gone;
    EXPECT_EQ(tp.linesStarting("Cleanup deleting the leftover files of an unfinished recording: " + gone).size(), 1u);
  }
  EXPECT_EQ(tp.linesStarting("Cleanup deleting the leftover files").size(), 3u);
  for (const std::string& kept : {whole, emptyId2, working(a), working(b), waiting})
    EXPECT_TRUE(recordingOnDisk(kept)) << kept;
  EXPECT_TRUE(ScratchFolder::exists(folder + "notes.bin"));
  // Once the engine lets go of it, what has no segment file goes too, at
  // the next search of the folder.
  engines[a].SetRecycleFile("");
  cleanup->CleanupAllVolumes();
  EXPECT_TRUE(recordingOnDisk(waiting));
  clock->advanceMilliseconds(10 * 60 * 1000);
  cleanup->CleanupAllVolumes();
  EXPECT_FALSE(recordingOnDisk(waiting));
  EXPECT_EQ(tp.linesStarting("Cleanup deleting the leftover files").size(), 4u);
}

TEST_F(StorageCleanupTest, AFullDriveIsReportedOnceAMinuteWhileItIsAskedForEverySecond) {
  auto clock = std::make_shared<platform::ManualClock>();
  cleanup->setClock(clock);
  addSource("A", 1, 5);
  openIndexes();
  addDrive(200);  // never reached: every pass asked for finds the drive full
  const std::string line = "Volume " + drive + " is full: cleanup at once.";
  for (int second = 0; second < 125; ++second) {
    cleanup->RequestCleanup(drive);
    cleanup->CleanupRequestedVolumes();
    clock->advanceMilliseconds(1000);
  }
  // At 0, 60 and 120 s.
  EXPECT_EQ(tp.linesStarting(line).size(), 3u);
}
}  // namespace
}  // namespace varnel::testing
