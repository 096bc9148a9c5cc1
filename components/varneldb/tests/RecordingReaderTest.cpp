#include "components/varneldb/RecordingReader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "components/recordformat/FrameIndexRecord.h"
#include "platform/tests/ScratchDir.h"

namespace varnel {
namespace {

constexpr size_t kRec = FrameIndexRecord::kSize;

// Record r of a test index: its bytes name it.
std::string record(int32_t r, char tag = 'a') {
  std::string s(kRec, tag);
  std::memcpy(s.data(), &r, sizeof r);
  return s;
}

class RecordingReaderTest : public ::testing::Test {
 protected:
  std::string base(int n) const { return (dir.path() / ("rec" + std::to_string(n))).string(); }
  // An index of count records (from 0), zeros for pre-allocated records after them.
  void writeIndex(int n, int32_t count, int32_t zeros = 0, char tag = 'a') const {
    std::ofstream out(base(n) + ".idx", std::ios::binary | std::ios::trunc);
    for (int32_t r = 0; r < count; ++r) out << record(r, tag);
    out << std::string(static_cast<size_t>(zeros) * kRec, '\0');
  }
  void writeData(int n, const std::string& bytes) const {
    std::ofstream(base(n) + ".bin", std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string read(RecordingReader& reader, int n, int32_t r, int32_t written) const {
    std::string out(kRec, '?');
    const int code = reader.readRecord(n, base(n), r, written, out.data());
    return code == 0 ? out : "error " + std::to_string(code);
  }

  testing::ScratchDir dir{"varnel-reader-"};
};

TEST_F(RecordingReaderTest, RecordsOfManyPagesAndRecordingsReadBackRight) {
  RecordingReader reader;
  const int32_t count = static_cast<int32_t>(RecordingReader::kMaxPages / 2) * RecordingReader::kPageRecords;
  for (int n = 1; n <= 3; ++n) writeIndex(n, count, 0, static_cast<char>('a' + n));
  // More pages than are kept: every record still reads back as written.
  for (int pass = 0; pass < 2; ++pass) {
    for (int n = 1; n <= 3; ++n) {
      for (int32_t r = pass; r < count; r += 97) {
        ASSERT_EQ(read(reader, n, r, count - 1), record(r, static_cast<char>('a' + n))) << n << " " << r;
      }
    }
  }
  EXPECT_LE(reader.pagesKept(), RecordingReader::kMaxPages);
  EXPECT_GT(reader.pagesKept(), 0u);
  EXPECT_EQ(read(reader, 1, count + 5, count + 5), "error " + std::to_string(EIO));
  EXPECT_EQ(read(reader, 9, 0, 0), "error " + std::to_string(ENOENT));
}

// Records past the last one known written when their page was read are
// read again once they are known written.
TEST_F(RecordingReaderTest, APageIsTrustedOnlyUpToTheRecordsKnownWritten) {
  RecordingReader reader;
  writeIndex(1, 10, 1000);
  EXPECT_EQ(read(reader, 1, 3, 9), record(3));
  EXPECT_EQ(read(reader, 1, 12, 9), std::string(kRec, '\0'));  // asked for beyond: what stands there
  writeIndex(1, 20, 990);
  EXPECT_EQ(read(reader, 1, 12, 19), record(12));
  EXPECT_EQ(read(reader, 1, 15, 19), record(15));
  EXPECT_EQ(read(reader, 1, 3, 19), record(3));
}

TEST_F(RecordingReaderTest, DataReadsAndTheLengthFollowGrowth) {
  RecordingReader reader;
  writeIndex(1, 1);
  writeData(1, "0123456789");
  std::string out(4, '\0');
  size_t got = 0;
  ASSERT_EQ(reader.readData(1, base(1), out.data(), out.size(), 3, got), 0);
  EXPECT_EQ(out.substr(0, got), "3456");
  EXPECT_EQ(reader.dataLength(1, base(1), 0), 10);
  std::ofstream(base(1) + ".bin", std::ios::binary | std::ios::app) << "abcdef";
  EXPECT_EQ(reader.dataLength(1, base(1), 5), 10);  // as last seen, enough for the caller
  EXPECT_EQ(reader.dataLength(1, base(1), 12), 16);
}

// Descriptors are bounded, and let go when a recording is forgotten or
// everything is cleared.
TEST_F(RecordingReaderTest, DescriptorsAreBoundedAndLetGo) {
  RecordingReader reader;
  const int recordings = static_cast<int>(RecordingReader::kMaxOpenRecordings) + 3;
  for (int n = 1; n <= recordings; ++n) {
    writeIndex(n, 2);
    writeData(n, "data" + std::to_string(n));
    ASSERT_EQ(read(reader, n, 1, 1), record(1));
    EXPECT_EQ(reader.dataLength(n, base(n), 0), 5 + (n >= 10 ? 1 : 0));
  }
  EXPECT_EQ(reader.openDescriptors(), 2 * RecordingReader::kMaxOpenRecordings);
  reader.forget(recordings);
  EXPECT_EQ(reader.openDescriptors(), 2 * RecordingReader::kMaxOpenRecordings - 2);
  EXPECT_EQ(read(reader, 1, 0, 1), record(0));  // opened again
  reader.clear();
  EXPECT_EQ(reader.openDescriptors(), 0u);
  EXPECT_EQ(reader.pagesKept(), 0u);
}

// Files replaced under the recording's name (another file took its place)
// or deleted are noticed at the next identity check: the files still open
// are the old recording's and are read until the index settles it, files not
// open are never opened for it meanwhile; a file written over in place (it
// became shorter) is read no more at once.
TEST_F(RecordingReaderTest, AFileReplacedOrDeletedUnderItsNameIsNoticed) {
  RecordingReader reader(std::chrono::milliseconds(0));  // checked at every call
  const std::string notFound = "error " + std::to_string(ENOENT);
  writeIndex(1, 5, 0, 'x');
  writeData(1, "old data");
  ASSERT_EQ(read(reader, 1, 2, 4), record(2, 'x'));
  std::string out(3, '\0');
  size_t got = 0;
  ASSERT_EQ(reader.readData(1, base(1), out.data(), out.size(), 0, got), 0);
  const std::string replacement = base(1) + ".new";
  {
    std::ofstream file(replacement, std::ios::binary);
    for (int32_t r = 0; r < 5; ++r) file << record(r, 'y');
  }
  std::filesystem::rename(replacement, base(1) + ".idx");
  EXPECT_EQ(read(reader, 1, 2, 4), record(2, 'x'));  // old, from the file open
  EXPECT_TRUE(reader.changed(1));
  EXPECT_EQ(reader.changedRecordings(), std::vector<int32_t>{1});
  ASSERT_EQ(reader.readData(1, base(1), out.data(), out.size(), 0, got), 0);
  EXPECT_EQ(out, "old");
  reader.settle(1);
  EXPECT_FALSE(reader.changed(1));
  EXPECT_EQ(read(reader, 1, 2, 4), record(2, 'y'));  // read anew
  // Written over in place with a shorter file.
  writeIndex(1, 3, 0, 'z');
  EXPECT_EQ(read(reader, 1, 2, 2), notFound);
  EXPECT_TRUE(reader.changed(1));
  reader.settle(1);
  EXPECT_EQ(read(reader, 1, 2, 2), record(2, 'z'));
  // Both removed while only the index was open: the data file is not
  // opened for it, the index still reads as it was.
  std::filesystem::remove(base(1) + ".bin");
  std::filesystem::remove(base(1) + ".idx");
  EXPECT_EQ(reader.readData(1, base(1), out.data(), out.size(), 0, got), ENOENT);
  EXPECT_TRUE(reader.changed(1));
  EXPECT_EQ(read(reader, 1, 2, 2), record(2, 'z'));
  reader.forget(1);
  EXPECT_EQ(reader.openDescriptors(), 0u);
  EXPECT_FALSE(reader.changed(1));
}

// A file opened for the first time must be the one that stood under the
// name when the index read the recording.
TEST_F(RecordingReaderTest, AFileFirstOpenedMustBeTheOneExpected) {
  RecordingReader reader(std::chrono::hours(1));
  writeIndex(1, 5, 0, 'x');
  writeData(1, "old data");
  reader.expect(1, base(1));
  writeIndex(2, 5, 0, 'y');
  std::filesystem::remove(base(1) + ".idx");
  std::filesystem::rename(base(2) + ".idx", base(1) + ".idx");
  EXPECT_EQ(read(reader, 1, 2, 4), "error " + std::to_string(ENOENT));
  EXPECT_TRUE(reader.changed(1));
  EXPECT_EQ(reader.openDescriptors(), 0u);
  reader.settle(1);
  EXPECT_EQ(read(reader, 1, 2, 4), record(2, 'y'));
}

// Within the check interval the files open are read as they were; the
// check itself follows the interval, whatever the number of reads.
TEST_F(RecordingReaderTest, TheIdentityIsCheckedOncePerInterval) {
  RecordingReader reader(std::chrono::hours(1));
  writeIndex(1, 5, 0, 'x');
  ASSERT_EQ(read(reader, 1, 2, 4), record(2, 'x'));
  std::filesystem::remove(base(1) + ".idx");
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(read(reader, 1, i % 5, 4), record(i % 5, 'x'));
  EXPECT_FALSE(reader.changed(1));
}

}  // namespace
}  // namespace varnel
