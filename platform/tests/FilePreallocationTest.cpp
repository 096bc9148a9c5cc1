/*
 * Checks that preallocateFile makes a file of the exact size with its blocks really reserved,
 * replaces an older file, and on failure reports the step and errno. Each test works in its own
 * scratch folder. The first two tests skip when the file system answers NotSupported, since that
 * says nothing about the code.
 */
#include "platform/FilePreallocation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/tests/ScratchDir.h"

namespace varnel::platform {
namespace {

namespace fs = std::filesystem;

using varnel::testing::ScratchDir;

class FilePreallocationTest : public ::testing::Test {
 protected:
  ScratchDir scratch{"varnel-prealloc-"};
  // Refers into scratch, so scratch has to stay declared before it: members are initialised in
  // order of declaration.
  const fs::path& dir = scratch.path();
};

TEST_F(FilePreallocationTest, NewFileHasTheSizeReservedAndReadsAsZeros) {
  const fs::path file = dir / "000000000001.bin";
  // 8388731 bytes, deliberately no multiple of a block, so a size rounded up to whole blocks would
  // fail the exact comparison below.
  constexpr int64_t kSize = 8 * 1048576 + 123;
  const PreallocationResult r = preallocateFile(file.string(), kSize);
  if (r.status == PreallocationStatus::NotSupported) GTEST_SKIP() << "file system refuses fallocate";
  ASSERT_EQ(r.status, PreallocationStatus::Allocated) << r.step << " " << r.error;
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(fs::file_size(file), static_cast<uintmax_t>(kSize));
  struct stat st {};
  // file_size gives only the apparent length. st_blocks counts units of 512 bytes, so this size
  // needs at least 16385 of them.
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The blocks are really reserved, not a sparse hole.
  EXPECT_GE(static_cast<int64_t>(st.st_blocks) * 512, kSize);
  const std::string content = ScratchDir::read(file);
  EXPECT_EQ(content.find_first_not_of('\0'), std::string::npos);
}

TEST_F(FilePreallocationTest, ExistingFileIsReplaced) {
  const fs::path file = dir / "old.bin";
  // The old content is longer than the new size, so a file not truncated would show. The temporary
  // stream closes at the semicolon, before the call.
  std::ofstream(file, std::ios::binary) << std::string(100000, 'x');
  const PreallocationResult r = preallocateFile(file.string(), 4096);
  if (r.status == PreallocationStatus::NotSupported) GTEST_SKIP();
  ASSERT_EQ(r.status, PreallocationStatus::Allocated);
  EXPECT_EQ(ScratchDir::read(file), std::string(4096, '\0'));
  // Size 0 leaves an empty file.
  ASSERT_EQ(preallocateFile(file.string(), 0).status, PreallocationStatus::Allocated);
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(FilePreallocationTest, FailuresNameTheStep) {
  const PreallocationResult missing = preallocateFile((dir / "no" / "such" / "x.bin").string(), 10);
  EXPECT_EQ(missing.status, PreallocationStatus::Failed);
  EXPECT_EQ(missing.error, ENOENT);
  EXPECT_EQ(missing.step, "open");
  EXPECT_EQ(preallocateFile((dir / "neg.bin").string(), -1).status, PreallocationStatus::Failed);
  EXPECT_FALSE(fs::exists(dir / "neg.bin"));
  // More space than any disk has: refused, and nothing stays reserved.
  const fs::path huge = dir / "huge.bin";
  // The open succeeds and creates the file, so the step is "fallocate" whether the status is
  // Failed or NotSupported.
  const PreallocationResult r = preallocateFile(huge.string(), int64_t{1} << 60);
  EXPECT_NE(r.status, PreallocationStatus::Allocated);
  EXPECT_EQ(r.step, "fallocate");
  EXPECT_EQ(fs::file_size(huge), 0u);
}

}  // namespace
}  // namespace varnel::platform
