// Housekeeping in the running server: several sources record from fake
// cameras onto a small drive (its free space follows what lies in the data
// folder) with a tiny reserve, and the cleanup pass runs over and over.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "server/service/tests/InProcessServer.h"
#include "server/storage/tests/StorageFixtures.h"

namespace varnel::testing {
namespace {

constexpr int kSources = 3;

// Pre-allocated, every recording is exactly its limit and engines take old
// ones over; growing frame by frame, recordings stay below their limit, no
// engine can reuse them, and room is made by deleting.
class StorageRunTest : public ::testing::TestWithParam<bool> {
 protected:
  bool fastPreallocation() const { return GetParam(); }
  void SetUp() override {
    server.home.set("", "DisableFastPrealloc", fastPreallocation() ? "0" : "1");
    // Room for every engine's working recording and one waiting for reuse.
    capacityMB = fastPreallocation() ? 16 : 10;
    drive = FileUtils().GetPathDrive(server.home.path());
    // Each camera fills a 1 MB recording in about two seconds, so the
    // once-a-second index feed sees every recording.
    for (int i = 0; i < kSources; ++i) {
      ASSERT_TRUE(cams[i].start(0));
      serveImages(cams[i], makeImages(16, 20000), true, 40);
      const std::string name = "Cam" + std::to_string(i + 1);
      server.home.addCamera(name, cams[i].port(), i + 1);
      server.home.set("Src\\" + name, "FileLimitValue", "1");
      if (!fastPreallocation()) server.home.set("Src\\" + name, "PreAllocationBlock", "0");
    }
    server.home.set("Volume", drive, "2");
    space->free = [this](const std::string& d) -> int32_t {
      if (d != drive) return -1;
      // A full drive has nothing free (-1 would say it cannot be read).
      return static_cast<int32_t>(std::max<int64_t>(0, capacityMB - bytesBelow(server.home.path() + "/Data") / kMB));
    };
    server.start();
    server.form->storageCleanup().setDriveSpace(space);
  }

  std::string source(int i) const { return "Cam" + std::to_string(i + 1); }
  Flowrec& engine(int i) { return server.form->flowrec()[i + 1]; }
  std::shared_ptr<VarnelDB> index(int i) {
    auto& t = server.form->srcDB();
    return t.entry(t.FindSrcDB(static_cast<int16_t>(i + 1)));
  }

  int64_t capacityMB = 0;
  InProcessServer server;
  tools::FakeCamera cams[kSources];
  std::shared_ptr<FakeDriveSpace> space = std::make_shared<FakeDriveSpace>();
  std::string drive;
};

TEST_P(StorageRunTest, ALongRunKeepsTheReserveWithNoOrphanAndNoLostWorkingRecording) {
  MainForm& form = *server.form;
  const int16_t v = form.volumes().FindVolume(drive);
  ASSERT_GE(v, 1);
  EXPECT_EQ(form.volumes().record(v).ReserveMB, 2);

  // Until every source has gone through several recordings, with a cleanup
  // pass about every second (the service tick's own every 30 ticks).
  std::set<std::string> seen;
  const bool done = waitFor(
      [&] {
        for (int i = 0; i < kSources; ++i)
          for (const auto& b : server.home.recordings(source(i))) seen.insert(b);
        if (seen.size() >= 24) return true;
        form.storageCleanup().CleanupAllVolumes();
        platform::runEventLoopFor(std::chrono::milliseconds(500));
        return false;
      },
      std::chrono::seconds(120));
  ASSERT_TRUE(done) << seen.size() << " recordings seen";
  for (auto& cam : cams) cam.stop();
  for (int i = 0; i < kSources; ++i) ASSERT_TRUE(waitFor([&] { return engine(i).GetBufferedFrameCount() == 0; }));
  const int32_t ticks = form.serviceTickCount();
  ASSERT_TRUE(waitFor([&] { return form.serviceTickCount() >= ticks + 2; }));
  form.storageCleanup().CleanupAllVolumes();

  // Both ways of making room were used, and the drive stayed near its reserve.
  const auto lines = server.home.logLines();
  const auto count = [&](const std::string& part) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
  };
  if (fastPreallocation()) {
    EXPECT_GT(count(") got recycle file: "), 0);
  } else {
    EXPECT_EQ(count(") got recycle file: "), 0);
    EXPECT_GT(count("Cleanup deleting: "), 0);
  }
  EXPECT_EQ(count("CLEANUP ERROR"), 0);
  EXPECT_EQ(count("Cleanup could not delete"), 0);
  EXPECT_GT(space->free(drive), 2);

  std::set<std::string> waiting;
  for (int i = 0; i < kSources; ++i)
    if (!engine(i).GetRecycleFile().empty()) waiting.insert(engine(i).GetRecycleFile());
  for (int i = 0; i < kSources; ++i) {
    SCOPED_TRACE(source(i));
    const std::string folder = server.home.dataFolder(source(i)) + "/";
    // The working recording is on disk, whole, with frames in it.
    const std::string working = engine(i).recordingFiles().basePath();
    ASSERT_TRUE(recordingWhole(working));
    EXPECT_GE(Recording(working).lastFrame(), 0);
    // Every file on disk belongs to a recording that the index lists, that
    // is being written, or that an engine has waiting for reuse.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string base = folder + entry.path().stem().string();
      const bool known = index(i)->FindFileIndex(base) >= 1 || base == working || waiting.count(base) != 0;
      EXPECT_TRUE(known) << "orphan " << entry.path();
      EXPECT_TRUE(ScratchFolder::exists(base + ".id2") || waiting.count(base) != 0) << "half " << entry.path();
    }
    // Every recording the index lists is on disk.
    for (int32_t n = 1; n <= index(i)->GetFileCount(); ++n) {
      const std::string base = index(i)->GetFileNameByIndex(n);
      if (index(i)->FindFileIndex(base) != n) continue;
      EXPECT_TRUE(recordingWhole(base)) << "listed without files " << base;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Preallocation, StorageRunTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Fast" : "Growing"; });

}  // namespace
}  // namespace varnel::testing
