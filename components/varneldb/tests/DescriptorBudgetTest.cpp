// Playback readers' descriptors in a shared budget: the least recently used
// file of any reader goes first, then the others are asked, and every
// descriptor comes back when a reader lets its files go.
#include "components/varneldb/DescriptorBudget.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "components/recordformat/FrameIndexRecord.h"
#include "components/varneldb/RecordingReader.h"
#include "platform/tests/ScratchDir.h"

namespace varnel {
namespace {

constexpr size_t kRec = FrameIndexRecord::kSize;

class DescriptorBudgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int n = 1; n <= 4; ++n) {
      std::ofstream out(base(n) + ".idx", std::ios::binary | std::ios::trunc);
      for (int32_t r = 0; r < 4; ++r) out << std::string(kRec, static_cast<char>('a' + n));
      std::ofstream(base(n) + ".bin", std::ios::binary | std::ios::trunc)
          << std::string(100, static_cast<char>('A' + n));
    }
    budget->othersHeld = [this] { return others; };
    budget->onShort = [this] {
      ++shortCalls;
      if (othersMayGive == 0) return false;
      --othersMayGive;
      --others;
      return true;
    };
  }
  std::string base(int n) const { return (dir.path() / ("rec" + std::to_string(n))).string(); }
  // 0 when record 0 of recording n read back right, else the error.
  int read(RecordingReader& reader, int n) const {
    char out[kRec];
    const int code = reader.readRecord(n, base(n), 0, 3, out);
    if (code != 0) return code;
    return out[0 + sizeof(int32_t)] == static_cast<char>('a' + n) ? 0 : -1;
  }
  int readData(RecordingReader& reader, int n) const {
    char out[10];
    size_t got = 0;
    const int code = reader.readData(n, base(n), out, sizeof out, 0, got);
    if (code != 0) return code;
    return got == sizeof out && out[0] == static_cast<char>('A' + n) ? 0 : -1;
  }

  testing::ScratchDir dir{"varnel-budget-"};
  std::shared_ptr<DescriptorBudget> budget = std::make_shared<DescriptorBudget>(4);
  int64_t others = 0;
  int othersMayGive = 0;
  int shortCalls = 0;
};

TEST_F(DescriptorBudgetTest, TheLeastRecentlyUsedFileOfAnyReaderGoesFirst) {
  RecordingReader a;
  RecordingReader b;
  a.setDescriptorBudget(budget);
  b.setDescriptorBudget(budget);
  others = 1;
  ASSERT_EQ(read(a, 1), 0);
  ASSERT_EQ(read(b, 2), 0);
  ASSERT_EQ(read(a, 3), 0);
  EXPECT_EQ(budget->cached(), 3);
  EXPECT_TRUE(budget->full());
  // b's recording 2 is the oldest of both readers after a reads 1 again.
  ASSERT_EQ(read(a, 1), 0);
  ASSERT_EQ(readData(a, 1), 0);
  EXPECT_EQ(b.openDescriptors(), 0u);
  EXPECT_EQ(a.openDescriptors(), 3u);
  EXPECT_EQ(budget->cached(), 3);
  // Then a's own oldest (recording 3), never the recording being read.
  ASSERT_EQ(read(b, 2), 0);
  EXPECT_EQ(a.openDescriptors(), 2u);
  EXPECT_EQ(b.openDescriptors(), 1u);
  // A recording goes with both its files: a's recording 1 for its 3.
  ASSERT_EQ(read(a, 3), 0);
  EXPECT_EQ(a.openDescriptors(), 1u);
  EXPECT_EQ(budget->cached(), 2);
  EXPECT_EQ(shortCalls, 0);
  // Letting go gives every descriptor back.
  a.clear();
  EXPECT_EQ(budget->cached(), 1);
  {
    RecordingReader gone;
    gone.setDescriptorBudget(budget);
    ASSERT_EQ(read(gone, 4), 0);
    EXPECT_EQ(budget->cached(), 2);
  }
  EXPECT_EQ(budget->cached(), 1);
  b.forget(2);
  EXPECT_EQ(budget->cached(), 0);
}

TEST_F(DescriptorBudgetTest, WhenOnlyOthersHoldTheShareTheyAreAskedElseTheReadFails) {
  RecordingReader a;
  a.setDescriptorBudget(budget);
  struct Case {
    int othersMayGive;
    int expected;
  };
  for (const Case c : {Case{1, 0}, Case{0, EMFILE}}) {
    a.clear();
    others = 4;
    othersMayGive = c.othersMayGive;
    shortCalls = 0;
    EXPECT_EQ(read(a, 1), c.expected) << c.othersMayGive;
    EXPECT_EQ(shortCalls, 1);
    EXPECT_EQ(budget->cached(), c.expected == 0 ? 1 : 0);
    EXPECT_EQ(a.openDescriptors(), c.expected == 0 ? 1u : 0u);
  }
  // A file that cannot be opened takes nothing from the share.
  others = 0;
  a.clear();
  char out[kRec];
  EXPECT_EQ(a.readRecord(9, base(9), 0, 3, out), ENOENT);
  EXPECT_EQ(budget->cached(), 0);
}

}  // namespace
}  // namespace varnel
