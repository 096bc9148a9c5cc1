/*
 * Runs the file operations on real files in a scratch folder and checks the returned error number,
 * the bytes on disk and, where a temporary file might linger, the names left in the folder. The
 * fixture supplies one FileUtils object plus the strings data and error, which successive calls
 * within a test share. Some tests therefore plant a stale value first, to see that a call
 * overwrites or clears it. Starting states are built with the fixture's own write, the standard
 * library and system calls, so a check does not lean on the operation it is testing.
 */
#include "components/fileutils/FileUtils.h"

#include "components/fileutils/tests/ScratchFolderFixture.h"
#include "platform/Volume.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace varnel {
namespace {

namespace fs = std::filesystem;

// gtest builds a new fixture object for each test, so data and error start empty and no file
// carries over from one test to the next.
class FileUtilsTest : public testing::ScratchFolderFixture {
 protected:
  FileUtilsTest() : ScratchFolderFixture("varnel-fileutils-") {}

  static mode_t modeOf(const std::string& p) {
    // Zeroed first, so a failed stat yields mode 0 instead of garbage.
    struct stat st {};
    // EXPECT, not ASSERT: the fatal macros return without a value and do not compile in a function
    // that returns one.
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // Drops the file type bits and keeps the permissions: a regular file's 0100600 becomes 0600.
    return st.st_mode & 07777;
  }
  // Names in the test folder, to see that no temporary file was left.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // The iterator gives names in no fixed order. Sorting is by byte value, so upper case comes
    // before lower case: "NEW.VGF" before "fresh.txt".
    std::sort(names.begin(), names.end());
    return names;
  }

  // 10,240 bytes: the values 0 to 255 in order, 40 times over. The zero bytes, line ends and
  // values above 127 would expose code that stops at a zero or treats the content as text.
  static std::string allBytes() {
    std::string s(256 * 40, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i % 256);
    return s;
  }

  FileUtils files;
  std::string data, error;
};

TEST_F(FileUtilsTest, ReadFileGivesEveryByteOrAnError) {
  write(path("a.bin"), allBytes());
  EXPECT_EQ(files.ReadFile(path("a.bin"), data, error), 0);
  EXPECT_EQ(data, allBytes());
  EXPECT_EQ(error, "");
  write(path("empty"), "");
  // An empty file is a success, not an error; the old value shows that data is cleared and not
  // just left alone.
  data = "old";
  EXPECT_EQ(files.ReadFile(path("empty"), data, error), 0);
  EXPECT_EQ(data, "");

  EXPECT_EQ(files.ReadFile(path("missing"), data, error), ENOENT);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(data, "");
  // A folder (the script path with an empty file name) is no file.
  EXPECT_EQ(files.ReadFile(dir.string() + "/", data, error), EISDIR);
  EXPECT_FALSE(error.empty());
}

TEST_F(FileUtilsTest, WriteFileReplacesAtomicallyWithTheRightMode) {
  const std::string vgf = path("CorpData.vgf");
  // The old file is set to 0644 explicitly, since its mode at creation depends on the umask.
  // Finding 0600 afterwards then shows that the mode was changed, not kept.
  write(vgf, "previous configuration");
  ::chmod(vgf.c_str(), 0644);
  ASSERT_EQ(files.WriteFile(vgf, allBytes(), true, error), 0) << error;
  EXPECT_EQ(read(vgf), allBytes());
  EXPECT_EQ(modeOf(vgf), 0600u);  // holds password hashes
  // Upper-case extension too, and a new file.
  ASSERT_EQ(files.WriteFile(path("NEW.VGF"), "x", true, error), 0);
  EXPECT_EQ(modeOf(path("NEW.VGF")), 0600u);

  // Other files keep their mode, or get 0644 when new.
  const std::string other = path("notes.txt");
  // 0640 differs from both 0600 and the 0644 of new files, so a kept mode cannot be mistaken for
  // either.
  write(other, "old");
  ::chmod(other.c_str(), 0640);
  ASSERT_EQ(files.WriteFile(other, "new", true, error), 0);
  EXPECT_EQ(read(other), "new");
  EXPECT_EQ(modeOf(other), 0640u);
  ASSERT_EQ(files.WriteFile(path("fresh.txt"), "", true, error), 0);
  EXPECT_EQ(modeOf(path("fresh.txt")), 0644u);
  EXPECT_EQ(read(path("fresh.txt")), "");

  // The exact list also proves that no temporary file stayed beside the four targets.
  EXPECT_EQ(entries(), (std::vector<std::string>{"CorpData.vgf", "NEW.VGF", "fresh.txt", "notes.txt"}));
}

TEST_F(FileUtilsTest, FailedWriteLeavesTheOldFileAndNoTemporary) {
  // The target is a folder: the rename fails after the data was written.
  fs::create_directory(path("target.vgf"));
  // Only failure is required here, not a particular error number.
  EXPECT_NE(files.WriteFile(path("target.vgf"), "data", true, error), 0);
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::is_directory(path("target.vgf")));
  // The temporary file is made in the same folder as its target, so a forgotten one would appear
  // in this list.
  EXPECT_EQ(entries(), std::vector<std::string>{"target.vgf"});
  // The folder of the target does not exist.
  EXPECT_EQ(files.WriteFile(path("no/such.vgf"), "data", true, error), ENOENT);
}

TEST_F(FileUtilsTest, PrivateFilesGetMode0600WhateverTheName) {
  // One name with the configuration extension, one with another and one with none: the mode must
  // not depend on the name.
  for (const char* name : {"config.vgf", "config.txt", "noextension"}) {
    const std::string p = path(name);
    // 27 bytes replaced by 3: writing over the old content without cutting it off would leave a
    // tail behind "new".
    write(p, "an older and longer content");
    ::chmod(p.c_str(), 0644);
    ASSERT_EQ(files.WritePrivateFile(p, "new", error), 0) << error;
    EXPECT_EQ(read(p), "new");
    EXPECT_EQ(modeOf(p), 0600u) << name;
  }
  ASSERT_EQ(files.WritePrivateFile(path("fresh"), allBytes(), error), 0);
  EXPECT_EQ(modeOf(path("fresh")), 0600u);
  EXPECT_EQ(read(path("fresh")), allBytes());
  // A failed replace keeps the old file and leaves no temporary.
  fs::create_directory(path("folder"));
  EXPECT_NE(files.WritePrivateFile(path("folder"), "data", error), 0);
  EXPECT_TRUE(fs::is_directory(path("folder")));
  EXPECT_EQ(entries(), (std::vector<std::string>{"config.txt", "config.vgf", "folder", "fresh", "noextension"}));
}

TEST_F(FileUtilsTest, ReadRegularFileIsBoundedAndTakesOnlyRegularFiles) {
  write(path("ten"), "0123456789");
  ASSERT_EQ(files.ReadRegularFile(path("ten"), 10, data, error), 0);
  EXPECT_EQ(data, "0123456789");
  // The limit is inclusive: 10 bytes pass with a maximum of 10 and fail with 9. The failed call
  // must also clear the digits that the previous read left in data.
  EXPECT_EQ(files.ReadRegularFile(path("ten"), 9, data, error), EFBIG);
  EXPECT_TRUE(data.empty());
  write(path("empty"), "");
  ASSERT_EQ(files.ReadRegularFile(path("empty"), 10, data, error), 0);
  EXPECT_TRUE(data.empty());
  ASSERT_EQ(files.ReadRegularFile(path("all"), 1 << 20, data, error), ENOENT);
  write(path("all"), allBytes());
  // 1 << 20 is 1,048,576, far above the 10,240 bytes of the file, so the limit plays no part here.
  ASSERT_EQ(files.ReadRegularFile(path("all"), 1 << 20, data, error), 0);
  EXPECT_EQ(data, allBytes());
  EXPECT_EQ(files.ReadRegularFile(dir.string(), 10, data, error), EINVAL);
  // A pipe with no writer would block an ordinary open.
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  // The call has to come back with an error; an open that waited for a writer would hang the test
  // at this point.
  EXPECT_EQ(files.ReadRegularFile(path("pipe"), 10, data, error), EINVAL);
  EXPECT_FALSE(error.empty());
}

TEST_F(FileUtilsTest, WriteFileWithoutReplaceAppends) {
  const std::string log = path("append.log");
  // The first append also has to make the file, which does not exist yet.
  ASSERT_EQ(files.WriteFile(log, "one,", false, error), 0);
  ASSERT_EQ(files.WriteFile(log, "two", false, error), 0);
  EXPECT_EQ(read(log), "one,two");
}

TEST_F(FileUtilsTest, ReadFilePartTakesWhatLiesInTheFile) {
  write(path("f.idx"), "0123456789");
  // Positions count from 1 in a file of 10 bytes: start 4 with length 2 skips three bytes and
  // gives "34". Start 11 is the first position without a byte and is still a success with empty
  // data, while 0 is an error.
  struct Case {
    int64_t start, length;
    int32_t code;
    std::string expected;
  } cases[] = {
      {1, 10, 0, "0123456789"},
      {1, 3, 0, "012"},
      {4, 2, 0, "34"},
      {9, 5, 0, "89"},  // fewer at the end
      {10, 1, 0, "9"},
      {11, 1, 0, ""},  // just past the end
      {1000, 18, 0, ""},
      {3, 0, 0, ""},
      {1, int64_t{1} << 50, 0, "0123456789"},  // a huge length allocates nothing extra
      {0, 1, EINVAL, ""},
      {-5, 1, EINVAL, ""},
      {1, -1, EINVAL, ""},
  };
  for (const Case& c : cases) {
    // Planted again for each case, so an empty expectation proves that data was cleared, on EINVAL
    // as well.
    data = "stale";
    EXPECT_EQ(files.ReadFilePart(path("f.idx"), c.start, c.length, data, error), c.code) << c.start << "," << c.length;
    EXPECT_EQ(data, c.expected) << c.start << "," << c.length;
  }
  EXPECT_EQ(files.ReadFilePart(path("gone.idx"), 1, 18, data, error), ENOENT);
  EXPECT_FALSE(error.empty());
}

TEST_F(FileUtilsTest, ListsFilesAndFoldersByMask) {
  // Written out of order, so the sorted result cannot come from the order of creation.
  for (const char* name : {"000000000002.id2", "000000000001.id2", "000000000001.bin", "UPPER.ID2", ".hidden.id2"}) {
    write(path(name), "x");
  }
  // Matches "*.id2" by name but is a folder, so it may appear only in the ListFolders result.
  fs::create_directory(path("folder.id2"));
  fs::create_directory(path("Cam1"));
  fs::create_directory(path(".trash"));
  EXPECT_EQ(files.ListFiles(path("*.id2")),
            (std::vector<std::string>{".hidden.id2", "000000000001.id2", "000000000002.id2", "UPPER.ID2"}));
  // "?" stands for one character: eleven zeros and the final 1 match, and the mask's ".bin" leaves
  // out the ".id2" file of the same number.
  EXPECT_EQ(files.ListFiles(path("00000000000?.bin")), std::vector<std::string>{"000000000001.bin"});
  EXPECT_EQ(files.ListFolders(path("*")), (std::vector<std::string>{".trash", "Cam1", "folder.id2"}));
  EXPECT_TRUE(files.ListFiles(path("*.none")).empty());
  // A missing folder gives the same empty list as a mask without a match; the caller cannot tell
  // the two apart.
  EXPECT_TRUE(files.ListFiles(path("missing/*.id2")).empty());
  EXPECT_TRUE(files.ListFolders(path("missing/*")).empty());
}

TEST_F(FileUtilsTest, PathDriveIsTheMountPoint) {
  // /proc is a mount of its own on Linux, so this answer does not depend on how the disks are
  // divided.
  EXPECT_EQ(files.GetPathDrive("/proc/self"), "/proc");
  // rec/cam1 was never made, so the answer has to come from a parent that exists. The expected
  // value is looked up because the scratch folder may lie on different mounts on different
  // machines.
  EXPECT_EQ(files.GetPathDrive(path("rec/cam1/")), platform::mountPointOf(dir.string()));
  EXPECT_EQ(files.GetPathDrive("/"), "/");
}

TEST_F(FileUtilsTest, CreateFolderMakesParentsAndAcceptsExisting) {
  EXPECT_TRUE(files.CreateFolder(path("arc/Cam1/"), error));
  EXPECT_TRUE(fs::is_directory(path("arc/Cam1")));
  EXPECT_TRUE(files.CreateFolder(path("arc/Cam1/"), error));
  write(path("plain"), "x");
  // "plain" is a file, so no folder can be made beneath it.
  EXPECT_FALSE(files.CreateFolder(path("plain/sub/"), error));
  EXPECT_FALSE(error.empty());
}

TEST_F(FileUtilsTest, CreateFolderReportsPathsTheSystemCannotLookUp) {
  // Paths whose lookup fails with an error other than "missing" are a
  // failed call with a text, never an exception.
  fs::create_symlink("loop", path("loop"));
  // 300 characters exceed the 255 bytes that common Linux file systems allow for a name. The link
  // made above points to itself, so following it never ends at a folder.
  const std::string longName(300, 'n');
  for (const std::string& bad : {path("loop/sub/"), path(longName + "/")}) {
    SCOPED_TRACE(bad);
    // Cleared per path, so the text from the first failure cannot satisfy the check for the
    // second.
    error.clear();
    EXPECT_FALSE(files.CreateFolder(bad, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(FileUtilsTest, MoveFileNeverOverwrites) {
  write(path("a.bin"), "recording");
  fs::create_directory(path("arc"));
  ASSERT_EQ(files.MoveFile(path("a.bin"), path("arc/a.bin"), error), 0) << error;
  EXPECT_FALSE(fs::exists(path("a.bin")));
  EXPECT_EQ(read(path("arc/a.bin")), "recording");

  write(path("b.bin"), "new");
  write(path("arc/b.bin"), "old");
  // A refused move must leave both sides alone: the source is still there and the destination
  // keeps its old bytes.
  EXPECT_EQ(files.MoveFile(path("b.bin"), path("arc/b.bin"), error), EEXIST);
  EXPECT_EQ(read(path("b.bin")), "new");
  EXPECT_EQ(read(path("arc/b.bin")), "old");
  EXPECT_EQ(files.MoveFile(path("missing.bin"), path("arc/m.bin"), error), ENOENT);
  EXPECT_FALSE(error.empty());
}

TEST_F(FileUtilsTest, MoveFileAcrossFileSystems) {
  // The process id keeps test runs at the same time from sharing this folder.
  const fs::path other = fs::path("/dev/shm") / ("varnel-fileutils-" + std::to_string(::getpid()));
  // A rename cannot cross file systems, so the copying path is reached only when the two folders
  // have different mount points.
  if (!fs::is_directory("/dev/shm") || platform::mountPointOf("/dev/shm") == platform::mountPointOf(dir.string())) {
    GTEST_SKIP() << "no second file system";
  }
  fs::create_directories(other);
  const std::string content = allBytes() + allBytes();
  write(path("c.bin"), content);
  ::chmod(path("c.bin").c_str(), 0640);
  const std::string target = (other / "c.bin").string();
  // EXPECT from here on, so that a failure still reaches the removal of the second folder, which
  // lies outside the scratch folder.
  EXPECT_EQ(files.MoveFile(path("c.bin"), target, error), 0) << error;
  EXPECT_FALSE(fs::exists(path("c.bin")));
  EXPECT_EQ(read(target), content);
  EXPECT_EQ(modeOf(target), 0640u);

  // Across file systems too, an existing destination stays as it was.
  write(path("d.bin"), "new");
  write((other / "d.bin").string(), "old");
  EXPECT_EQ(files.MoveFile(path("d.bin"), (other / "d.bin").string(), error), EEXIST);
  EXPECT_EQ(read(path("d.bin")), "new");
  EXPECT_EQ(read((other / "d.bin").string()), "old");
  fs::remove_all(other);
}

}  // namespace
}  // namespace varnel
