/*
 * Exercises BvFsTools on real files: writes that grow a file ahead of need, gathered writes, the
 * append log, path splitting, renames, searches, block reads, folder creation and volume lookup.
 * The fixture gives each test its own scratch folder and tools object, and the write tests check
 * the resulting bytes or sizes on disk. File offsets count from 1. Write calls return a code and
 * fill an error text, which a successful write clears.
 */
#include "flowrec/BvFsTools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "flowrec/tests/RecordingReader.h"
#include "flowrec/tests/ScratchFolder.h"

namespace varnel {
namespace {

using testing::ScratchFolder;
using testing::slurp;

constexpr int64_t kMb = 1048576;

class BvFsToolsTest : public ::testing::Test {
 protected:
  // Opens a file in the scratch folder, creating it if absent. The code and text start with values
  // that success must overwrite, so a call that left them untouched would be noticed.
  BvFsTools::FileNumber open(const std::string& name) {
    int32_t code = -1;
    std::string text = "x";
    const auto n = tools.OpenFile(dir.file(name), 0, code, text);
    EXPECT_GT(n, 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(text, "");
    return n;
  }
  ScratchFolder dir;
  BvFsTools tools;
};

// One write and its expected outcome. An offsetFromEnd of 0 starts the write right after the last
// byte; -10 on a 100-byte file gives offset 91, so ten bytes end exactly at byte 100.
struct GrowthCase {
  const char* name;
  int64_t initialLength;
  int64_t offsetFromEnd;  // offset = initialLength + 1 + this
  int64_t dataLength;
  int64_t step;
  int64_t cap;
  int64_t expectedNewSize;     // -1: not grown
  int64_t expectedFileLength;  // after the write
};

TEST_F(BvFsToolsTest, GrowthAheadOfWrites) {
  const GrowthCase cases[] = {
      // Empty file, 18 bytes at 1: one step of 1 MB, space at its last byte.
      {"empty", 0, 0, 18, kMb, 100 * kMb, kMb, kMb},
      // Cap lies between L + 1 and L + step: the file becomes exactly the cap.
      {"to cap", 100 * kMb - 524288, 0, 10, kMb, 100 * kMb, 100 * kMb, 100 * kMb},
      // At the cap it keeps growing by whole steps.
      {"past cap", 100 * kMb, 0, 10, kMb, 100 * kMb, 101 * kMb, 101 * kMb},
      // A write that ends exactly at the end does not grow the file.
      {"fits", 100, -10, 10, kMb, 100 * kMb, -1, 100},
      // Step 0: only the write itself extends the file.
      {"no step", 100, 0, 10, 0, 100 * kMb, -1, 110},
      // A write longer than the step still extends the file to its own end.
      {"long write", 0, 0, 3000, 1000, 100 * kMb, 1000, 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".bin");
    ScratchFolder::write(path, "");
    // Setting the length without writing data keeps the 100 MB cases cheap where the file system
    // supports sparse files.
    ASSERT_EQ(::truncate(path.c_str(), c.initialLength), 0);
    const auto fn = open(std::string(c.name) + ".bin");
    const std::string data(static_cast<size_t>(c.dataLength), 'D');
    std::string err = "x";
    int64_t newSize = 0, current = 0;
    const int64_t offset = c.initialLength + 1 + c.offsetFromEnd;
    EXPECT_EQ(tools.WritePreAllocOpenedFile(fn, data, offset, c.step, c.cap, err, newSize, current), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(newSize, c.expectedNewSize);
    EXPECT_EQ(BvFsTools::FileLength(fn), c.expectedFileLength);
    tools.CloseFile(fn);
    std::string got, e;
    ASSERT_EQ(tools.ReadFileBlock(path, offset, c.dataLength, got, e), 0);
    EXPECT_EQ(got, data);
    // The last grown byte is still filler only if growth reached beyond the data. In the long
    // write case growth stops at 1000 while the data run to 3000, so byte 1000 holds data and this
    // check is skipped.
    if (c.expectedNewSize > 0 && c.expectedNewSize > offset - 1 + c.dataLength) {
      ASSERT_EQ(tools.ReadFileBlock(path, c.expectedNewSize, 1, got, e), 0);
      EXPECT_EQ(got, " ");
      EXPECT_EQ(current, c.expectedNewSize);
    }
    ::unlink(path.c_str());
  }
}

TEST_F(BvFsToolsTest, GatherWriteGrowsOnceAndWritesPiecesBackToBack) {
  const auto fn = open("g.bin");
  std::vector<std::string> pieces;
  std::vector<std::string_view> views;
  std::string expected;
  for (int i = 0; i < 1500; ++i) {  // more pieces than one system call takes
    // Lengths cycle from 0 to 6, which mixes in empty pieces; the 1500 pieces total 4495 bytes, so
    // one step of 65536 is enough.
    pieces.push_back(std::string(static_cast<size_t>(i % 7), static_cast<char>('a' + i % 26)));
    expected += pieces.back();
  }
  // The views point into the strings, so they are taken only once the vector has stopped growing;
  // a reallocation could move the characters of short strings and leave views dangling.
  for (const auto& p : pieces) views.push_back(p);
  std::string err;
  int64_t newSize = 0, current = 0;
  ASSERT_EQ(tools.WritePreAllocOpenedFileV(fn, views, 5, 65536, kMb, err, newSize, current), 0);
  EXPECT_EQ(newSize, 65536);
  EXPECT_EQ(current, 65536);
  tools.CloseFile(fn);
  const std::string bytes = slurp(dir.file("g.bin"));
  ASSERT_EQ(bytes.size(), 65536u);
  // Starting at offset 5 skips bytes 1 to 4, which read as zeros, while the grown space behind the
  // pieces ends in a blank.
  EXPECT_EQ(bytes.substr(0, 4), std::string(4, '\0'));
  EXPECT_TRUE(bytes.substr(4, expected.size()) == expected);
  EXPECT_EQ(bytes.back(), ' ');
  // The file number is already closed here, yet the answer is the offset message, so the offset
  // check comes before the closed file could matter.
  EXPECT_EQ(tools.WritePreAllocOpenedFileV(fn, views, 0, 0, 0, err, newSize, current), -1);
  EXPECT_EQ(err, "Invalid offset.");
}

TEST_F(BvFsToolsTest, WritePreAllocByNameGrowsAndReportsNewSize) {
  std::string err;
  int64_t newSize = 0;
  EXPECT_EQ(tools.WritePreAlloc(dir.file("w.idx"), "abc", 1, 4096, 100 * kMb, err, newSize), 0);
  EXPECT_EQ(newSize, 4096);
  EXPECT_EQ(ScratchFolder::size(dir.file("w.idx")), 4096u);
  EXPECT_EQ(slurp(dir.file("w.idx")).substr(0, 3), "abc");
}

TEST_F(BvFsToolsTest, InvalidOffsetAndEmptyData) {
  const auto fn = open("a.bin");
  std::string err;
  int64_t newSize = 0, current = 0;
  EXPECT_EQ(tools.WriteToOpenedFile(fn, "abc", 0, err), -1);
  EXPECT_EQ(err, "Invalid offset.");
  EXPECT_EQ(tools.WritePreAllocOpenedFile(fn, "abc", 0, kMb, kMb, err, newSize, current), -1);
  EXPECT_EQ(err, "Invalid offset.");
  // A refused write still sets newSize to -1, the same value as for a write that did not grow the
  // file.
  EXPECT_EQ(newSize, -1);
  // Empty data counts as success even at offset 5: the old error text is cleared and the file is
  // not extended, as the length of 0 below confirms.
  EXPECT_EQ(tools.WriteToOpenedFile(fn, "", 5, err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(tools.WriteToFile(dir.file("b.bin"), "xy", -3, err), -1);
  EXPECT_EQ(BvFsTools::FileLength(fn), 0);
  // Writing past the end leaves zeros in between.
  EXPECT_EQ(tools.WriteToOpenedFile(fn, "Z", 5, err), 0);
  tools.CloseFile(fn);
  // The zeros are built by count because a literal converted to a string would end at its first
  // zero byte.
  EXPECT_EQ(slurp(dir.file("a.bin")), std::string(4, '\0') + "Z");
}

TEST_F(BvFsToolsTest, WriteFailureReportsSystemError) {
  // A file number that was closed: the system's error comes back with its text.
  const auto fn = open("c.bin");
  tools.CloseFile(fn);
  std::string err;
  const int32_t rc = tools.WriteToOpenedFile(fn, "abc", 1, err);
  // A positive code marks a system error, as distinct from the -1 returned for an invalid offset.
  EXPECT_GT(rc, 0);
  EXPECT_FALSE(err.empty());
}

TEST_F(BvFsToolsTest, AppendLogKeepsNextPositionInFirstFourBytes) {
  std::string err;
  int64_t total = 0;
  const std::string log = dir.file("x.log");
  ASSERT_EQ(tools.AppendFilePreAlloc(log, "0123456789", 0, 0, err, total), 0);
  const std::string bytes = slurp(log);
  // The 98 bytes are 4 for the position, an 84-byte block ending in CR LF, and 10 of data. The
  // next write therefore goes to offset 99, and the total, which leaves out the position bytes, is
  // 94.
  ASSERT_EQ(bytes.size(), 98u);
  EXPECT_EQ(testing::le32(bytes, 0), 99);
  EXPECT_EQ(total, 94);
  EXPECT_EQ(bytes.substr(4, 2), "  ");
  EXPECT_EQ(bytes.substr(86, 2), "\r\n");
  EXPECT_EQ(bytes.substr(88), "0123456789");
  // With pre-allocation the file grows ahead, the position stays exact.
  ASSERT_EQ(tools.AppendFilePreAlloc(log, "ab", 1000, 500, err, total), 0);
  // Growing 98 bytes by the step of 1000 would pass the cap of 500, so the file stops at 500. The
  // stored position moves only by the two bytes appended, from 99 to 101.
  EXPECT_EQ(ScratchFolder::size(log), 500u);
  EXPECT_EQ(testing::le32(slurp(log), 0), 101);
  EXPECT_EQ(total, 96);
  // Appending nothing also returns 0; only the total of -1 tells it apart from a real append.
  EXPECT_EQ(tools.AppendFilePreAlloc(log, "", 1000, 500, err, total), 0);
  EXPECT_EQ(total, -1);
}

TEST_F(BvFsToolsTest, PathParts) {
  const std::string p = "/rec/cam1/130216120000.idx";
  EXPECT_EQ(tools.ExtractFileName(p, true), "130216120000");
  EXPECT_EQ(tools.ExtractFileName(p), "130216120000.idx");
  EXPECT_EQ(tools.ExtractFilePath(p), "/rec/cam1/");
  // The dot is looked for in the whole path, so one in a folder name counts when the file name has
  // none.
  EXPECT_EQ(tools.ExtractFileExtension("/a.b/file"), "b/file");
  EXPECT_EQ(tools.ExtractFileExtension("/a/file"), "");
  EXPECT_EQ(tools.ExtractFilePath("file"), "");
  EXPECT_EQ(tools.ExtractFileName("noext", true), "noext");
  // Positions count from 1, and 0 means no match or an empty argument. The result 1 shows that the
  // overlapping match at 2 is not taken.
  EXPECT_EQ(LastInStr("aaaa", "aaa"), 1);
  EXPECT_EQ(LastInStr("abcabc", "bc"), 5);
  EXPECT_EQ(LastInStr("", "a"), 0);
  EXPECT_EQ(LastInStr("a", ""), 0);
}

TEST_F(BvFsToolsTest, RenameReplacesExistingTarget) {
  ScratchFolder::write(dir.file("from"), "new");
  ScratchFolder::write(dir.file("to"), "old");
  // RenameFile answers nonzero for success and 0 for failure, the reverse of the write calls.
  EXPECT_NE(tools.RenameFile(dir.file("from"), dir.file("to")), 0);
  EXPECT_EQ(slurp(dir.file("to")), "new");
  EXPECT_FALSE(ScratchFolder::exists(dir.file("from")));
  // A failed move leaves the target alone.
  EXPECT_EQ(tools.RenameFile(dir.file("missing"), dir.file("to")), 0);
  EXPECT_EQ(slurp(dir.file("to")), "new");
}

TEST_F(BvFsToolsTest, SearchesAndReads) {
  std::vector<std::string> found;
  // Slot 0 of the list holds an empty string, so results start at index 1 and the return value is
  // one less than the list's size.
  EXPECT_EQ(tools.FileSearch(dir.file("*.zzz"), found), 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], "");
  ScratchFolder::write(dir.file("a.bin"), "abcdef");
  ScratchFolder::write(dir.file("b.bin"), "");
  ::mkdir(dir.file("sub").c_str(), 0755);
  EXPECT_EQ(tools.FileSearch(dir.file("*.bin"), found), 2);
  // The order of results is not relied on; sorting starts after slot 0 to leave the empty entry in
  // place.
  std::sort(found.begin() + 1, found.end());
  EXPECT_EQ(found[1], "a.bin");
  EXPECT_EQ(found[2], "b.bin");
  EXPECT_EQ(tools.DirectorySearch(dir.file("*"), found), 3);  // ".", "..", "sub"

  std::string data, err;
  // The arguments are a start counted from 1 and a length: 2 and 3 give bytes 2 to 4. Start 0 with
  // length -1 reads the whole file, a length past the end is cut short, and a start just past the
  // end gives empty data, all with code 0.
  EXPECT_EQ(tools.ReadFileBlock(dir.file("a.bin"), 2, 3, data, err), 0);
  EXPECT_EQ(data, "bcd");
  EXPECT_EQ(tools.ReadFileBlock(dir.file("a.bin"), 0, -1, data, err), 0);
  EXPECT_EQ(data, "abcdef");
  EXPECT_EQ(tools.ReadFileBlock(dir.file("a.bin"), 5, 100, data, err), 0);
  EXPECT_EQ(data, "ef");
  EXPECT_EQ(tools.ReadFileBlock(dir.file("a.bin"), 7, 1, data, err), 0);
  EXPECT_EQ(data, "");
  EXPECT_EQ(tools.ReadFileBlock(dir.file("none"), 1, 1, data, err), -1);
  EXPECT_EQ(err, "File not found");
  EXPECT_EQ(tools.ReadFileStr(dir.file("a.bin"), data, err), 0);
  EXPECT_EQ(data, "abcdef");
  std::vector<uint8_t> bytes;
  EXPECT_EQ(tools.ReadFile(dir.file("none"), bytes, err), -1);
  // This message ends in a full stop, unlike the one from ReadFileBlock, so code comparing texts
  // must tell them apart. After the failure the vector holds one element rather than none.
  EXPECT_EQ(err, "File not found.");
  EXPECT_EQ(bytes.size(), 1u);
  EXPECT_EQ(tools.ReadFileBlockBytes(dir.file("a.bin"), 6, 1, bytes, err), 0);
  EXPECT_EQ(bytes, std::vector<uint8_t>{'f'});
}

TEST_F(BvFsToolsTest, CreatePathMakesEveryMissingFolder) {
  EXPECT_TRUE(tools.createPath(dir.file("a/b/c/")));
  struct stat st {};
  EXPECT_EQ(::stat(dir.file("a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // A file standing where a folder should be fails the whole call.
  ScratchFolder::write(dir.file("f"), "x");
  EXPECT_FALSE(tools.createPath(dir.file("f/g/")));
}

TEST_F(BvFsToolsTest, FastPreallocationSizesTheFileUpFront) {
  std::string err;
  const std::string path = dir.file("p.bin");
  ScratchFolder::write(path, "old content");
  // Either outcome passes, because reserving space depends on the file system under the scratch
  // folder. In both, the old content must be gone.
  if (!tools.FastFilePreallocateXP(path, 10 * kMb, err)) {
    // A file system that cannot reserve space leaves an empty file behind.
    EXPECT_EQ(err.rfind("SetFileValidData Error=", 0), 0u);
    EXPECT_EQ(ScratchFolder::size(path), 0u);
  } else {
    EXPECT_EQ(ScratchFolder::size(path), static_cast<uintmax_t>(10 * kMb));
    std::string head, e;
    ASSERT_EQ(tools.ReadFileBlock(path, 1, 11, head, e), 0);
    EXPECT_EQ(head, std::string(11, '\0'));
  }
  EXPECT_FALSE(tools.FastFilePreallocateXP(dir.file("missing/p.bin"), kMb, err));
  EXPECT_EQ(err.rfind("CreateFile error: ", 0), 0u);
}

TEST_F(BvFsToolsTest, VolumeIsTheMountPointHoldingThePath) {
  const std::string vol = tools.GetFileVolume(dir.file("not/yet/there.bin"));
  ASSERT_FALSE(vol.empty());
  EXPECT_EQ(vol[0], '/');
  // The added slash makes the match end at a folder boundary, so a volume /data would not pass for
  // /database; the root already ends in one.
  EXPECT_EQ(dir.path().rfind(vol == "/" ? "/" : vol + "/", 0), 0u);
  // On Linux /proc is normally a mount of its own, which makes the expected answer known in
  // advance.
  EXPECT_EQ(tools.GetFileVolume("/proc/self/status"), "/proc");
}

}  // namespace
}  // namespace varnel
