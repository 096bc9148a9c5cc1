// The real Varnel2Srv recording two cameras onto a small ext4 drive that
// other files fill, with one old recording per camera as the only room the
// program can free: recording goes on within seconds of the first write
// that finds no space. Needs root and loop devices; skipped elsewhere.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/File.h"
#include "server/process/tests/ServerTestSupport.h"
#include "server/tests/ProgramTestSupport.h"

namespace varnel::testing {
namespace {

constexpr int kFps = 25;
constexpr size_t kImageSize = 10000;
constexpr int kLimitMB = 8;
constexpr int64_t kMiB = 1048576;

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// An ext4 file system of its own, without blocks reserved for root (the
// server runs as root in this test and must meet a full drive as a service
// user would).
class LoopDrive {
 public:
  explicit LoopDrive(const std::string& folder, int sizeMB) : image_(folder + "drive.img"), mount_(folder + "mnt") {
    if (::geteuid() != 0) return;
    std::filesystem::create_directories(mount_);
    mounted_ = run("truncate -s " + std::to_string(sizeMB) + "M " + image_) && run("mkfs.ext4 -q -F -m 0 " + image_) &&
               run("mount -o loop " + image_ + " " + mount_);
  }
  ~LoopDrive() {
    if (mounted_ && !run("umount " + mount_)) run("umount -l " + mount_);
  }
  LoopDrive(const LoopDrive&) = delete;
  LoopDrive& operator=(const LoopDrive&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& path() const { return mount_; }
  int64_t freeBytes() const {
    struct statvfs st {};
    if (::statvfs(mount_.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
  }

 private:
  std::string image_;
  std::string mount_;
  bool mounted_ = false;
};

// Which camera images the recordings of a folder have held, read while the
// program writes, recycles and deletes them: every frame of a recording's
// segments is read once, from the index record and the data it points at.
class FrameCollector {
 public:
  FrameCollector(std::string folder, const std::vector<std::string>& images) : folder_(std::move(folder)) {
    for (size_t i = 0; i < images.size(); ++i) byPrefix_[images[i].substr(0, 16)] = static_cast<int>(i);
  }
  void poll() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder_, ec)) {
      if (e.path().extension() != ".id2") continue;
      const std::string base = folder_ + e.path().stem().string();
      const platform::File id2 = platform::File::open(base + ".id2", O_RDONLY);
      const platform::File idx = platform::File::open(base + ".idx", O_RDONLY);
      const platform::File bin = platform::File::open(base + ".bin", O_RDONLY);
      if (!id2.valid() || !idx.valid() || !bin.valid()) continue;
      // A recycled recording's index holds the old records past its last
      // segment: only the segments' frames count.
      const int64_t segments = id2.length() / 28;
      if (segments < 1) continue;
      std::string seg(28, '\0');
      if (id2.readAt(seg.data(), seg.size(), (segments - 1) * 28) != 0) continue;
      const int32_t lastFrame = le32(seg, 16);
      int32_t& next = read_[base + "@" + std::to_string(inodeOf(base + ".bin"))];
      for (; next <= lastFrame; ++next) {
        std::string rec(18, '\0');
        if (idx.readAt(rec.data(), rec.size(), static_cast<int64_t>(next) * 18) != 0) break;
        const int32_t pos = le32(rec, 0);
        const int32_t len = le32(rec, 4);
        if (pos < 1 || len < 16) continue;
        std::string head(16, '\0');
        if (bin.readAt(head.data(), head.size(), pos - 1) != 0) break;
        const auto found = byPrefix_.find(head);
        if (found != byPrefix_.end()) seen_.insert(found->second);
      }
    }
  }
  const std::set<int>& seen() const { return seen_; }

 private:
  static uint64_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  std::string folder_;
  std::map<std::string, int> byPrefix_;
  std::map<std::string, int32_t> read_;
  std::set<int> seen_;
};

// An old finished recording whose data file has the engines' size limit, so
// that it is offered to them for reuse.
void writeOldRecording(const std::string& base, int32_t date) {
  ScratchFolder::write(base + ".idx", packIdx(1, 10, 0, date));
  ScratchFolder::write(base + ".id2", packId2(500, 0, 0, date, 0, 0, date));
  const platform::File bin = platform::File::open(base + ".bin", O_RDWR | O_CREAT);
  ASSERT_TRUE(bin.valid());
  ASSERT_EQ(::posix_fallocate(bin.fd(), 0, kLimitMB * kMiB), 0);
}

TEST(FullDriveProcess, RecordingResumesWithinSecondsWhenOnlyOfferedRecordingsCanMakeRoom) {
  ScratchFolder scratch;
  LoopDrive drive(scratch.path(), 64);
  if (!drive.mounted()) GTEST_SKIP() << "needs root, mkfs.ext4 and a loop device";
  const std::vector<std::string> cams = {"Cam1", "Cam2"};
  constexpr int kImages = kFps * 45;
  const std::vector<std::string> images = makeImages(kImages, kImageSize);

  ServerHome home;
  std::vector<std::unique_ptr<tools::FakeCamera>> cameras;
  std::vector<FrameCollector> collectors;
  for (size_t c = 0; c < cams.size(); ++c) {
    auto camera = std::make_unique<tools::FakeCamera>();
    ASSERT_TRUE(camera->start(0));
    serveImages(*camera, images, false, 1000 / kFps);
    const std::string folder = drive.path() + "/" + cams[c] + "/";
    std::filesystem::create_directories(folder);
    writeOldRecording(folder + "200101000000", 20200101 + static_cast<int32_t>(c));
    home.addCamera(cams[c], camera->port(), static_cast<int>(c) + 1);
    home.set("Src\\" + cams[c], "DBPath", folder);
    home.set("Src\\" + cams[c], "FileLimitValue", std::to_string(kLimitMB));
    collectors.emplace_back(folder, images);
    cameras.push_back(std::move(camera));
  }
  // Other files take the rest but for about two seconds of recording.
  {
    const platform::File filler = platform::File::open(drive.path() + "/other", O_RDWR | O_CREAT);
    ASSERT_TRUE(filler.valid());
    ASSERT_EQ(::posix_fallocate(filler.fd(), 0, drive.freeBytes() - kMiB), 0);
  }
  home.set("Volume", drive.path(), "24");

  Program server(home);
  ASSERT_TRUE(server.alive());
  const auto pollAll = [&] {
    for (auto& c : collectors) c.poll();
  };
  // The first write that finds the drive full; then 20 s of camera frames.
  ASSERT_TRUE(waitFor([&] {
    pollAll();
    return home.logContains("Error: Number=28");
  }));
  std::vector<int> sentAtFull;
  for (const auto& camera : cameras) sentAtFull.push_back(camera->partsSent());
  ASSERT_TRUE(waitFor(
      [&] {
        pollAll();
        for (size_t c = 0; c < cameras.size(); ++c)
          if (cameras[c]->partsSent() < sentAtFull[c] + 20 * kFps) return false;
        return true;
      },
      std::chrono::seconds(90)));
  std::vector<int> sentAtEnd;
  for (const auto& camera : cameras) sentAtEnd.push_back(camera->partsSent());
  ASSERT_EQ(server.stop(), 0);
  pollAll();

  for (size_t c = 0; c < cams.size(); ++c) {
    SCOPED_TRACE(cams[c]);
    const std::set<int>& seen = collectors[c].seen();
    ASSERT_FALSE(seen.empty());
    const int from = sentAtFull[c];
    const int to = std::min(sentAtEnd[c], kImages);
    // The longest stretch of frames the camera sent and no recording held,
    // from the first recorded frame to the last one sent.
    int longestGap = 0;
    int previous = *seen.begin();
    for (const int i : seen) {
      longestGap = std::max(longestGap, i - previous - 1);
      previous = i;
    }
    longestGap = std::max(longestGap, to - 1 - previous);
    EXPECT_LE(longestGap, 5 * kFps) << "frames";
    // Of the frames sent from the first full write on, at most 10% are lost.
    int kept = 0;
    for (int i = from; i < to; ++i) kept += seen.count(i) != 0 ? 1 : 0;
    EXPECT_GE(kept * 10, (to - from) * 9) << kept << " of " << (to - from);
    std::cout << cams[c] << ": " << kept << " of " << (to - from) << " frames kept, longest gap " << longestGap
              << " frames\n";
  }
  // Nothing but the program made room: the other files are all there.
  EXPECT_TRUE(std::filesystem::exists(drive.path() + "/other"));
}

}  // namespace
}  // namespace varnel::testing
