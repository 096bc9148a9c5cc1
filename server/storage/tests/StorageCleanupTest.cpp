// Storage housekeeping over recordings made by hand, with engines that own
// their folders and a drive whose free space the test sets.

#include "server/storage/StorageCleanup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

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
  // The segment file, by which a recording is found, goes last.
  EXPECT_EQ(std::vector<std::string>(files->removed.begin(), files->removed.begin() + 3),
            (std::vector<std::string>{a1 + ".bin", a1 + ".idx", a1 + ".id2"}));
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
  files->failRemove.insert(a1 + ".bin");

  cleanup->CleanupAllVolumes();

  // a1 stays, a2 goes (59 free), a3 goes (79 free): above the reserve.
  EXPECT_EQ(
      tp.linesStarting("Cleanup deleting: "),
      (std::vector<std::string>{"Cleanup deleting: " + a1, "Cleanup deleting: " + a2, "Cleanup deleting: " + a3}));
  EXPECT_EQ(tp.linesStarting("Cleanup could not delete "),
            (std::vector<std::string>{"Cleanup could not delete " + a1 + ".bin: Permission denied"}));
  EXPECT_TRUE(listed(a, a1));  // still known: the next pass tries again
  EXPECT_TRUE(ScratchFolder::exists(a1 + ".id2"));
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

}  // namespace
}  // namespace varnel::testing
