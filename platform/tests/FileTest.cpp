/*
 * Checks the File class and the free functions for copying, listing and syncing, against real
 * files in a scratch folder. Most calls return 0 or an errno value, while File::open returns an
 * invalid File and leaves the reason in errno. ScopedFileFaults puts a plan in front of the file
 * calls, which lets the tests provoke disk errors that a healthy disk would not give.
 */
#include "platform/File.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/tests/ScratchDir.h"

namespace varnel::platform {
namespace {

class FileTest : public ::testing::Test {
 protected:
  static std::string slurp(const std::string& path) { return testing::ScratchDir::read(path); }
  static void put(const std::string& path, const std::string& bytes) { testing::ScratchDir::write(path, bytes); }

  testing::ScratchDir scratch{"varnel-file-"};
  // Ends with a slash, so the tests can append bare file names. It is built from scratch and must
  // stay declared after it.
  const std::string dir = scratch.path().string() + "/";
};

TEST_F(FileTest, WritesAndReadsWholeRangesAtOffsets) {
  File file = File::open(dir + "a", O_RDWR | O_CREAT);
  ASSERT_TRUE(file.valid());
  EXPECT_EQ(file.writeAt("world", 6), 0);
  EXPECT_EQ(file.writeAt("hello", 0), 0);
  // Empty pieces take no room: "!" lands at offset 11 and "?" at 12, which gives the length of 13.
  // Offset 5 is never written and reads back as a zero byte.
  EXPECT_EQ(File::writeAllAt(file.fd(), std::vector<std::string_view>{"", "!", "", "?"}, 11), 0);
  EXPECT_EQ(file.length(), 13);
  char buf[5];
  EXPECT_EQ(file.readAt(buf, 5, 6), 0);
  EXPECT_EQ(std::string(buf, 5), "world");
  // Five bytes from offset 10 would need a length of 15, but the file has 13. readAt is all or
  // nothing, so the short read is an error.
  EXPECT_EQ(file.readAt(buf, 5, 10), EIO);  // the file ends first
  // A read up to a length stops where the file ends.
  std::size_t got = 99;
  // The preset 99 shows that got is really assigned. Here it becomes 13 - 10 = 3, and a start
  // beyond the end gives 0 without an error.
  EXPECT_EQ(file.readSomeAt(buf, 5, 10, got), 0);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(std::string(buf, got), "d!?");
  EXPECT_EQ(file.readSomeAt(buf, 5, 20, got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(file.readSomeAt(buf, 5, -1, got), EINVAL);
  EXPECT_EQ(file.sync(), 0);
  EXPECT_EQ(file.close(), 0);
  EXPECT_FALSE(file.valid());
  // The first close gives up the descriptor, so a second one cannot hit an unrelated file that has
  // since received the same number.
  EXPECT_EQ(file.close(), EBADF);
  EXPECT_EQ(slurp(dir + "a"), std::string("hello\0world!?", 13));

  // Appends go to the end; the rest of the file is read to its end.
  File log = File::open(dir + "a", O_RDWR | O_APPEND);
  EXPECT_EQ(log.append("++"), 0);
  std::string rest;
  // readToEnd begins at the descriptor's current position, which the append has left at the end.
  // Only after the seek back to 11 is there something to read.
  EXPECT_EQ(File::readToEnd(log.fd(), rest), 0);
  EXPECT_EQ(rest, "");
  EXPECT_EQ(::lseek(log.fd(), 11, SEEK_SET), 11);
  EXPECT_EQ(File::readToEnd(log.fd(), rest), 0);
  EXPECT_EQ(rest, "!?++");
}

TEST_F(FileTest, OwnershipMovesAndEndsWithTheOwner) {
  File first = File::open(dir + "b", O_WRONLY | O_CREAT);
  const int fd = first.fd();
  ASSERT_GE(fd, 0);
  // The flags passed to open did not ask for close-on-exec; File adds it, so child programs do not
  // inherit the descriptor.
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  {
    File second = std::move(first);
    EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move): moved-from state is specified
    EXPECT_EQ(second.fd(), fd);
  }
  // Nothing may be opened between the end of the block and this check, because the system hands
  // out the lowest free number and fd would be valid again.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed with its owner
  File missing = File::open(dir + "none/c", O_RDONLY);
  EXPECT_FALSE(missing.valid());
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileTest, CopiesWithTheSourceModeAndLeavesNothingOnFailure) {
  // At 3 MiB, a copy that stopped after one partial transfer would show in the comparison.
  const std::string big(3 << 20, 'x');
  put(dir + "from", big);
  ::chmod((dir + "from").c_str(), 0640);
  EXPECT_EQ(copyFile(dir + "from", dir + "to", false), 0);
  EXPECT_EQ(slurp(dir + "to"), big);
  struct stat st {};
  ASSERT_EQ(::stat((dir + "to").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds and keeps the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // An existing target is kept unless replacing is asked for.
  put(dir + "to", "old");
  EXPECT_EQ(copyFile(dir + "from", dir + "to", false), EEXIST);
  EXPECT_EQ(slurp(dir + "to"), "old");
  EXPECT_EQ(copyFile(dir + "from", dir + "to", true), 0);
  EXPECT_EQ(slurp(dir + "to"), big);
  EXPECT_EQ(copyFile(dir + "missing", dir + "to2", false), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(dir + "to2"));
  // A failing write or flush leaves no half copy behind.
  for (const FileCall failing : {FileCall::Write, FileCall::Sync}) {
    // The plan is asked for each call: 0 lets it through, another value is the errno it fails
    // with. So the copy gets some way before it fails, and the target already made has to be
    // removed again.
    const ScopedFileFaults faults([&](FileCall call) { return call == failing ? ENOSPC : 0; });
    EXPECT_EQ(copyFile(dir + "from", dir + "to3", false), ENOSPC);
    EXPECT_FALSE(std::filesystem::exists(dir + "to3"));
  }
}

TEST_F(FileTest, ListsAFolderWithTheKindOfEachEntry) {
  put(dir + "file", "x");
  ::mkdir((dir + "sub").c_str(), 0755);
  ::symlink((dir + "sub").c_str(), (dir + "link").c_str());
  auto entries = listDirectory(dir);
  // The system lists a folder in no particular order.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 5u);
  // 1 stands for a directory and 2 for a regular file. "link" counts as a directory because the
  // kind is that of the link's target.
  const std::pair<std::string, int> expected[] = {{".", 1}, {"..", 1}, {"file", 2}, {"link", 1}, {"sub", 1}};
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].first);
    EXPECT_EQ(entries[i].isDirectory, expected[i].second == 1) << entries[i].name;
    EXPECT_EQ(entries[i].isRegularFile, expected[i].second == 2) << entries[i].name;
  }
  EXPECT_TRUE(listDirectory(dir + "missing").empty());
  EXPECT_EQ(syncFolder(dir), 0);
  EXPECT_EQ(syncFolder(dir + "missing"), ENOENT);
}

TEST_F(FileTest, FaultsFailTheChosenCallsOnlyWhileInPlace) {
  File file = File::open(dir + "f", O_RDWR | O_CREAT);
  std::vector<FileCall> calls;
  {
    const ScopedFileFaults outer([&](FileCall call) {
      calls.push_back(call);
      return call == FileCall::Write ? EIO : 0;
    });
    EXPECT_EQ(file.writeAt("abc", 0), EIO);
    {
      const ScopedFileFaults inner([](FileCall call) { return call == FileCall::Sync ? EROFS : 0; });
      EXPECT_EQ(file.writeAt("abc", 0), 0);  // the innermost plan decides
      EXPECT_EQ(file.sync(), EROFS);
    }
    char c = 0;
    EXPECT_EQ(file.readAt(&c, 1, 0), 0);
    EXPECT_EQ(c, 'a');
    std::size_t got = 0;
    EXPECT_EQ(file.readSomeAt(&c, 1, 0, got), 0);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(file.sync(), 0);
    EXPECT_TRUE(File::open(dir + "g", O_RDWR | O_CREAT).valid());
  }
  // The outer plan saw its own failed write, but neither call made under the inner plan. Closing
  // the temporary File for "g" adds no entry.
  EXPECT_EQ(calls,
            (std::vector<FileCall>{FileCall::Write, FileCall::Read, FileCall::Read, FileCall::Sync, FileCall::Open}));
  EXPECT_EQ(file.writeAt("xyz", 0), 0);
  EXPECT_EQ(slurp(dir + "f"), "xyz");
  {
    const ScopedFileFaults openFails([](FileCall call) { return call == FileCall::Open ? EMFILE : 0; });
    EXPECT_FALSE(File::open(dir + "f", O_RDONLY).valid());
    // open returns a File and not a code, so the planned error has to arrive through errno.
    EXPECT_EQ(errno, EMFILE);
  }
}

}  // namespace
}  // namespace varnel::platform
