/*
 * Checks the two buffer comparisons and the byte search with hand-worked tables, guard pages and
 * random data. The random tests compare the functions with referenceCount, a plain loop over a map
 * of offsets; for the comparison without a map, an identity map makes that loop visit the whole
 * buffer. GuardedBuffer turns a read past the end of the data into a crash, which a wrong count
 * might not show. The generators use fixed seeds, so a failing round comes back with the same
 * data.
 */
#include "components/quorvel/Quorvel.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace varnel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Straightforward walk of the counting rule, the reference for random tables.
std::int32_t referenceCount(const Bytes& a, const Bytes& b, const std::vector<std::int32_t>& map,
                            std::int32_t threshold, std::int32_t maxCount) {
  const auto mapCount = static_cast<std::int32_t>(map.size());
  if (maxCount == -1) maxCount = mapCount;
  if (mapCount <= 0 || maxCount <= 0) return 0;
  // Keeps the low byte, so 261 acts as 5 and 262 as 6.
  const int t = threshold & 0xFF;
  std::int32_t count = 0;
  for (std::int32_t o : map) {
    if (std::abs(int(a[o]) - int(b[o])) > t) ++count;
    // Testing after each entry means the count can reach maxCount but not pass it, so no clamp is
    // needed on return.
    if (count >= maxCount) break;
  }
  return count;
}

// Two pages, the second unreadable: bytes placed at the end of the first page
// make any read past them fault.
class GuardedBuffer {
 public:
  // The page size is asked of the system because mprotect works on whole pages.
  GuardedBuffer() : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    base_ = static_cast<std::uint8_t*>(p);
    mprotect(base_ + page_, page_, PROT_NONE);
  }
  ~GuardedBuffer() { munmap(base_, 2 * page_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  // Copies bytes so that they end exactly at the guard page.
  std::uint8_t* place(const Bytes& bytes) {
    // There is no bounds check: bytes must fit in one page, or the start would fall before the
    // mapping. Every call ends at the same address, so a second call on one object overwrites the
    // first; tests that need two buffers use two objects.
    std::uint8_t* at = base_ + page_ - bytes.size();
    std::copy(bytes.begin(), bytes.end(), at);
    return at;
  }

 private:
  std::size_t page_;
  std::uint8_t* base_ = nullptr;
};

// One row of the counting table; name goes into the failure trace, and expected is the count
// worked out by hand.
struct MapCase {
  const char* name;
  Bytes a, b;
  std::vector<std::int32_t> map;
  std::int32_t threshold, maxCount, expected;
};

TEST(CompareDataBuffersByMap, CountingRule) {
  const Bytes a{10, 20, 30}, b{10, 26, 30};
  const Bytes diff5{0, 0, 0, 0, 0}, zero5{9, 9, 9, 9, 9};
  // In a and b only offset 1 differs, by 26 - 20 = 6, so threshold 5 counts it and 6 does not. In
  // diff5 and zero5 every offset differs by 9, which gives 5 without a stop and 2 with a stop of
  // 2.
  const std::vector<MapCase> cases{
      {"above threshold counts", a, b, {0, 1, 2}, 5, -1, 1},
      {"exactly threshold does not count", a, b, {0, 1, 2}, 6, -1, 0},
      {"threshold uses low byte only", a, b, {0, 1, 2}, 261, -1, 1},
      {"threshold 262 acts as 6", a, b, {0, 1, 2}, 262, -1, 0},
      {"maxCount 0 answers 0", a, b, {0, 1, 2}, 5, 0, 0},
      {"maxCount below -1 answers 0", a, b, {0, 1, 2}, 5, -2, 0},
      {"empty map answers 0", a, b, {}, 5, -1, 0},
      {"repeated offsets each count", a, b, {1, 1, 1}, 0, -1, 3},
      {"stops at maxCount", diff5, zero5, {0, 1, 2, 3, 4}, 0, 2, 2},
      {"negative differences count", zero5, diff5, {0, 1, 2, 3, 4}, 8, -1, 5},
      {"full byte range difference", Bytes{0}, Bytes{255}, {0}, 254, -1, 1},
      {"threshold 255 never counts", Bytes{0}, Bytes{255}, {0}, 255, -1, 0},
      {"map subset with stop 1", diff5, zero5, {0, 2}, 0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compareDataBuffersByMap(c.a.data(), c.b.data(), c.map.data(), static_cast<std::int32_t>(c.map.size()),
                                      c.threshold, c.maxCount),
              c.expected);
  }
}

TEST(CompareDataBuffersByMap, MapCountZeroIgnoresMapContents) {
  const Bytes a{1}, b{2};
  const std::int32_t map[] = {0};
  EXPECT_EQ(compareDataBuffersByMap(a.data(), b.data(), map, 0, 0, -1), 0);
  // A negative mapCount is treated like an empty map, even with a positive stop value.
  EXPECT_EQ(compareDataBuffersByMap(a.data(), b.data(), map, -3, 0, 5), 0);
}

TEST(CompareDataBuffersByMap, ReadsNoOffsetAfterTheStop) {
  // The third entry points into the guard page: reading it would fault.
  GuardedBuffer g1, g2;
  const std::uint8_t* a = g1.place(Bytes{1, 1, 1, 1});
  const std::uint8_t* b = g2.place(Bytes{9, 9, 9, 9});
  // Offsets 0 and 3 both differ by 8, so the second entry reaches the stop value of 2. The data
  // starts 4 bytes before the guard page, so offset 4096 lies 4092 bytes into it.
  const std::int32_t map[] = {0, 3, 4096, 4097};
  EXPECT_EQ(compareDataBuffersByMap(a, b, map, 4, 0, 2), 2);
}

TEST(CompareDataBuffersByMap, MatchesReferenceOnRandomData) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    // At least one byte, because the offsets below are taken modulo n.
    const std::size_t n = 1 + rng() % 300;
    Bytes a(n), b(n);
    for (std::size_t i = 0; i < n; ++i) {
      a[i] = static_cast<std::uint8_t>(rng());
      // Shifts by -20 to 20, and the cast wraps: 250 + 20 becomes 14, a difference of 236. Small
      // and very large differences therefore both occur.
      b[i] = static_cast<std::uint8_t>(a[i] + int(rng() % 41) - 20);
    }
    // Between 0 and 399 entries, so empty maps and repeated offsets come up as well.
    std::vector<std::int32_t> map(rng() % 400);
    for (auto& o : map) o = static_cast<std::int32_t>(rng() % n);
    // Going up to 299 takes in values above 255, where only the low byte matters.
    const std::int32_t threshold = static_cast<std::int32_t>(rng() % 300);
    // Ranges from -1 (no stop) through 0 (answers 0) to 48.
    const std::int32_t maxCount = static_cast<std::int32_t>(rng() % 50) - 1;
    ASSERT_EQ(compareDataBuffersByMap(a.data(), b.data(), map.data(), static_cast<std::int32_t>(map.size()), threshold,
                                      maxCount),
              referenceCount(a, b, map, threshold, maxCount))
        << "round " << round;
  }
}

TEST(CompareDataBuffers, CountingRule) {
  const Bytes a{10, 20, 30}, b{10, 26, 30};
  EXPECT_EQ(compareDataBuffers(a.data(), b.data(), 3, 5, -1), 1);
  EXPECT_EQ(compareDataBuffers(a.data(), b.data(), 3, 6, -1), 0);
  EXPECT_EQ(compareDataBuffers(a.data(), b.data(), 3, 261, -1), 1);
  EXPECT_EQ(compareDataBuffers(a.data(), b.data(), 3, 5, 0), 0);
  // Null buffers are allowed here because a length of 0 returns before either pointer is used.
  EXPECT_EQ(compareDataBuffers(nullptr, nullptr, 0, 0, -1), 0);
  EXPECT_EQ(compareDataBuffers(a.data(), b.data(), -1, 0, -1), 0);
}

TEST(CompareDataBuffers, LooksOnlyAtLengthPositions) {
  GuardedBuffer g1, g2;
  const std::uint8_t* a = g1.place(Bytes{1, 2, 3});
  const std::uint8_t* b = g2.place(Bytes{7, 8, 9});
  EXPECT_EQ(compareDataBuffers(a, b, 3, 0, -1), 3);
  // The third bytes differ too, so an answer of 3 would mean that length was ignored.
  EXPECT_EQ(compareDataBuffers(a, b, 2, 0, -1), 2);
}

TEST(CompareDataBuffers, EqualsMapOverEveryPosition) {
  // Lengths cross the internal block sizes so the early stop between blocks
  // and the final clamp are both exercised.
  std::mt19937 rng(11);
  // A block is 32 * 255 = 8160 bytes: 8160 fills one exactly, 8161 leaves a single byte for a
  // second, and 40000 makes four full blocks and a rest of 7360. 63 and 4095 leave 31 bytes over
  // after the 32-byte lanes, the longest possible tail.
  for (std::size_t n : {1u, 63u, 4095u, 4096u, 4097u, 8160u, 8161u, 10000u, 40000u}) {
    Bytes a(n), b(n);
    for (std::size_t i = 0; i < n; ++i) {
      a[i] = static_cast<std::uint8_t>(rng());
      // Shifts stay within 10 either way, so threshold 9 counts shifts of exactly 10, while
      // threshold 10 counts just the bytes that wrapped, such as 3 - 10 becoming 249.
      b[i] = static_cast<std::uint8_t>(a[i] + int(rng() % 21) - 10);
    }
    std::vector<std::int32_t> every(n);
    for (std::size_t i = 0; i < n; ++i) every[i] = static_cast<std::int32_t>(i);
    for (std::int32_t threshold : {0, 3, 9, 10, 255}) {
      // 1 << 30 exceeds every length used here, so it must give the same count as -1.
      for (std::int32_t maxCount : {-1, 0, 1, 100, 3000, 5000, 1 << 30}) {
        ASSERT_EQ(compareDataBuffers(a.data(), b.data(), static_cast<std::int32_t>(n), threshold, maxCount),
                  referenceCount(a, b, every, threshold, maxCount))
            << n << " " << threshold << " " << maxCount;
      }
    }
  }
}

TEST(CompareDataBuffers, MatchesReferenceOnRandomBuffersAndThresholds) {
  // Lengths around the 32-byte lane width and the 8160-byte block, unaligned
  // starts, differences over the whole byte range and thresholds over 0..511
  // (only the low byte counts).
  std::mt19937 rng(23);
  for (int round = 0; round < 300; ++round) {
    // The first 12 rounds take fixed lengths: 31, 32, 33, then 8160, 8161, 8162, then the same
    // pattern from 16289 and from 24418. Later rounds draw 1 to 40000.
    const std::size_t n = round < 12 ? std::size_t{31} + round % 3 + (round / 3) * 8129 : 1 + rng() % 40000;
    const std::size_t skew = rng() % 16;
    Bytes a(n + skew), b(n + skew);
    const int spread = 1 + static_cast<int>(rng() % 256);
    for (std::size_t i = 0; i < a.size(); ++i) {
      a[i] = static_cast<std::uint8_t>(rng());
      // The shift runs from -spread to spread - 1; a small spread keeps most differences low, and
      // a large one covers the whole byte range.
      b[i] = static_cast<std::uint8_t>(a[i] + static_cast<int>(rng() % (2 * spread)) - spread);
    }
    const auto threshold = static_cast<std::int32_t>(rng() % 512);
    // One round in three has no stop; the others draw from -1 to n, so the stop can be as high as
    // the number of positions.
    const std::int32_t maxCount = rng() % 3 == 0 ? -1 : static_cast<std::int32_t>(rng() % (n + 2)) - 1;
    // The reference indexes from 0, so it gets copies without the skew, while the tested function
    // gets the shifted pointers themselves.
    const Bytes subA(a.begin() + static_cast<std::ptrdiff_t>(skew), a.end());
    const Bytes subB(b.begin() + static_cast<std::ptrdiff_t>(skew), b.end());
    std::vector<std::int32_t> every(n);
    for (std::size_t i = 0; i < n; ++i) every[i] = static_cast<std::int32_t>(i);
    ASSERT_EQ(compareDataBuffers(a.data() + skew, b.data() + skew, static_cast<std::int32_t>(n), threshold, maxCount),
              referenceCount(subA, subB, every, threshold, maxCount))
        << "round " << round << " n " << n << " threshold " << threshold << " max " << maxCount;
  }
}

TEST(BinLocate, FindsFirstOccurrence) {
  const std::string hay = "abcabcabd";
  const auto* d = reinterpret_cast<const std::uint8_t*>(hay.data());
  const auto n = static_cast<std::int32_t>(hay.size());
  auto find = [&](const std::string& s) {
    return binLocate(d, n, reinterpret_cast<const std::uint8_t*>(s.data()), static_cast<std::int32_t>(s.size()));
  };
  EXPECT_EQ(find("abc"), 0);
  EXPECT_EQ(find("cab"), 2);
  EXPECT_EQ(find("abd"), 6);
  EXPECT_EQ(find("abe"), -1);
  // The needle is one byte longer than the data, which is answered without a search.
  EXPECT_EQ(find("abcabcabdx"), -1);
  EXPECT_EQ(find(""), 0);
  EXPECT_EQ(binLocate(d, 0, d, 1), -1);
}

TEST(BinLocate, HandlesBinaryBytes) {
  // At offset 0 the first two bytes match but the third is 0 instead of 1, so the search must go
  // on to offset 3. Zero bytes are ordinary data, not terminators.
  const Bytes hay{0, 255, 0, 0, 255, 1};
  const Bytes needle{0, 255, 1};
  EXPECT_EQ(binLocate(hay.data(), 6, needle.data(), 3), 3);
}

}  // namespace
}  // namespace varnel
