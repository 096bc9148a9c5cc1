#include "platform/Volume.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/tests/ScratchDir.h"

namespace varnel::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "23 22 0:5 / /proc rw,nosuid - proc proc rw\n"
    "24 22 8:2 / /data rw,relatime shared:2 master:3 - xfs /dev/sdb1 rw\n"
    "25 22 8:3 / /mnt/my\\040disk rw - ext4 /dev/sdc1 rw\n"
    "26 24 8:4 / /data/cam rw - ext4 /dev/sdd1 rw\n"
    "27 22 0:40 / /data/cam rw - btrfs /dev/sde1 rw\n"  // mounted over the earlier /data/cam
    "28 22 8:5 / /back\\134slash rw - ext4 /dev/sdf1 rw\n"
    "garbage line\n"
    "29 22 8:6 / relative rw - ext4 /dev/x rw\n"
    "30 22 8:7 / /nosep rw ext4 /dev/y rw\n"
    "\n";

TEST(MountInfoTest, ParsesFieldsAndUnescapes) {
  const auto mounts = parseMountInfo(kMountInfo);
  ASSERT_EQ(mounts.size(), 7u);
  EXPECT_EQ(mounts[0].mountPoint, "/");
  EXPECT_EQ(mounts[0].fsType, "ext4");
  EXPECT_EQ(mounts[0].source, "/dev/sda1");
  EXPECT_EQ(mounts[2].mountPoint, "/data");  // optional fields before "-" skipped
  EXPECT_EQ(mounts[2].fsType, "xfs");
  EXPECT_EQ(mounts[3].mountPoint, "/mnt/my disk");
  EXPECT_EQ(mounts[6].mountPoint, "/back\\slash");
}

TEST(MountInfoTest, LongestMountPointMatchesWholeComponents) {
  const auto mounts = parseMountInfo(kMountInfo);
  struct Case {
    std::string_view path;
    std::string_view expected;
  } cases[] = {
      {"/", "/"},
      {"/etc/passwd", "/"},
      {"/data", "/data"},
      {"/data/rec/cam1", "/data"},
      {"/database", "/"},  // a prefix that is no whole component
      {"/data/cam/x.bin", "/data/cam"},
      {"/data/camera", "/data"},
      {"/mnt/my disk/rec", "/mnt/my disk"},
      {"/mnt/my diskette", "/"},
      {"/proc/self", "/proc"},
  };
  for (const auto& c : cases) {
    const MountEntry* m = longestMount(mounts, c.path);
    ASSERT_NE(m, nullptr) << c.path;
    EXPECT_EQ(m->mountPoint, c.expected) << c.path;
  }
  EXPECT_EQ(longestMount({}, "/x"), nullptr);
}

TEST(MountInfoTest, LaterMountOverTheSamePointWins) {
  const auto mounts = parseMountInfo(kMountInfo);
  // Both /data/cam entries match equally; the one mounted last is visible.
  const MountEntry* m = longestMount(mounts, "/data/cam/a");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->mountPoint, "/data/cam");
  EXPECT_EQ(m->fsType, "btrfs");
}

class VolumeTest : public ::testing::Test {
 protected:
  testing::ScratchDir scratch{"varnel-volume-"};
  const fs::path& dir = scratch.path();
};

TEST_F(VolumeTest, MountPointOfRealPaths) {
  EXPECT_EQ(mountPointOf("/"), "/");
  EXPECT_EQ(mountPointOf("/proc/self/status"), "/proc");
  // A folder that does not exist yet belongs to the drive of its parent.
  const std::string tmpDrive = mountPointOf(dir.string());
  ASSERT_FALSE(tmpDrive.empty());
  EXPECT_EQ(mountPointOf((dir / "not" / "yet" / "there").string()), tmpDrive);
  // Relative paths and dot segments are taken from the working folder.
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  EXPECT_EQ(mountPointOf("sub/../rec"), tmpDrive);
  fs::current_path(old);
  // A link is followed to the file system it points into.
  fs::create_directory_symlink("/proc", dir / "link");
  EXPECT_EQ(mountPointOf((dir / "link" / "self").string()), "/proc");
  // Every listed volume is its own mount point.
  const auto volumes = listVolumes();
  ASSERT_FALSE(volumes.empty());
  for (const auto& v : volumes) EXPECT_EQ(mountPointOf(v), v) << v;
  EXPECT_EQ(std::find(volumes.begin(), volumes.end(), "/proc"), volumes.end());
}

TEST_F(VolumeTest, SpaceMatchesTheStandardLibrary) {
  const auto space = volumeSpace(dir.string());
  ASSERT_TRUE(space.has_value());
  const fs::space_info ref = fs::space(dir);
  EXPECT_EQ(space->totalBytes, ref.capacity);
  // Free space moves as other programs write; allow 64 MB of drift.
  const double drift = static_cast<double>(space->freeBytes) - static_cast<double>(ref.available);
  EXPECT_LT(std::abs(drift), 64.0 * 1048576);
  EXPECT_LE(space->freeBytes, space->totalBytes);
  EXPECT_DOUBLE_EQ(space->totalMB(), static_cast<double>(space->totalBytes) / 1048576.0);
  // A path below a missing folder is measured on the existing part.
  const auto below = volumeSpace((dir / "missing" / "file.bin").string());
  ASSERT_TRUE(below.has_value());
  EXPECT_EQ(below->totalBytes, space->totalBytes);
}

}  // namespace
}  // namespace varnel::platform
