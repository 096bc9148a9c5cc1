// Recording under hostile conditions: the process killed while it records, a
// full disk, a folder that cannot be written. Checked with the independent
// reader of RecordingReader.h.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "components/recordformat/FrameDataType.h"
#include "components/varnelbase/VarnelFrame.h"
#include "flowrec/FrameSaver.h"
#include "flowrec/RecordingFiles.h"
#include "flowrec/tests/RecordingReader.h"
#include "flowrec/tests/ScratchFolder.h"
#include "platform/File.h"

namespace varnel {
namespace {

using testing::Recording;
using testing::ScratchFolder;

// Frame n: its number in the first four bytes, then a pattern of n.
std::string numberedFrame(uint32_t n) {
  const size_t len = 8 + (n * 7919u) % 40000u;
  std::string s(len, '\0');
  std::memcpy(s.data(), &n, 4);
  for (size_t i = 4; i < len; ++i) s[i] = static_cast<char>((n * 31 + i * 13) & 0xFF);
  return s;
}

// Checks every frame a recording claims (records 0 .. last end frame):
// a slot either holds nothing or exactly the bytes of one numbered frame, and
// the numbers rise. Answers the number of frames held; numbers, when given,
// gets their numbers.
int verifyRecording(const std::string& base, std::vector<uint32_t>* numbers = nullptr) {
  const Recording rec(base);
  EXPECT_EQ(rec.id2.size() % 28, 0u) << base;
  const int32_t last = rec.lastFrame();
  EXPECT_LE(static_cast<size_t>(last + 1), rec.idxCount()) << base;
  int held = 0;
  int64_t previous = -1;
  for (int32_t r = 0; r <= last && static_cast<size_t>(r) < rec.idxCount(); ++r) {
    const auto idx = rec.record(static_cast<size_t>(r));
    if (idx.pos < 1) continue;
    EXPECT_LE(static_cast<size_t>(idx.pos - 1 + idx.len), rec.bin.size()) << base << " record " << r;
    const std::string bytes = rec.frame(static_cast<size_t>(r));
    if (bytes.size() < 4) {
      ADD_FAILURE() << base << " record " << r << " too short";
      continue;
    }
    uint32_t n = 0;
    std::memcpy(&n, bytes.data(), 4);
    EXPECT_TRUE(bytes == numberedFrame(n)) << base << " record " << r << " wrong bytes";
    EXPECT_GT(static_cast<int64_t>(n), previous) << base << " record " << r;
    previous = n;
    ++held;
    if (numbers != nullptr) numbers->push_back(n);
  }
  return held;
}

std::vector<std::string> recordingsIn(const std::string& folder) {
  std::vector<std::string> bases;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".id2") bases.push_back(folder + e.path().stem().string());
  return bases;
}

// What the recording child tells the test after every save call.
struct Progress {
  char name[13];
  double fileTime;
  int32_t recordIndex;  // frames in the current recording after the call
  int32_t segmentIndex;
};

// An old recording of 3000 frames whose data are no numbered frames, for
// the first new recording to take over: its stale records must never show.
std::string oldRecording(const std::string& folder) {
  const std::string base = folder + "120101000000";
  std::string idx, bin;
  for (int32_t r = 0; r < 3000; ++r) {
    idx += testing::packIdx(1 + r * 1000, 1000, 100000000 + r, 20120101);
    bin += std::string(1000, static_cast<char>(0xA5));
  }
  ScratchFolder::write(base + ".bin", bin);
  ScratchFolder::write(base + ".idx", idx);
  ScratchFolder::write(base + ".id2", testing::packId2(500, 0, 100000000, 20120101, 2999, 100002999, 20120101));
  return base;
}

[[noreturn]] void recordUntilKilled(const std::string& folder, int out, bool recycle) {
  const auto clock = platform::Clock::system();
  RecordingFiles files(clock);
  FrameSaver saver(clock);
  files.setDBPath(folder);
  files.setFileLimitValue(2);  // small recordings, so the kill also meets rollovers
  if (recycle) files.SetRecycleFile(oldRecording(folder));
  files.CreateNewDBFile(-1);
  FrameSaver::FrameQueue queue;
  uint32_t n = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    for (int k = 0; k < 3; ++k) {
      auto f = std::make_shared<VarnelFrame>();
      f->setData(FrameDataType::kText, numberedFrame(n++));
      const auto now = clock->now();
      f->setDate(now.day);
      f->setTime(now.seconds);
      queue.add(std::move(f));
    }
    saver.SaveFrame(files, queue, 1, 10);
    Progress p{};
    std::strncpy(p.name, files.FileName().c_str(), sizeof p.name - 1);
    p.fileTime = files.fileTime();
    p.recordIndex = files.recordIndex();
    p.segmentIndex = files.segmentIndex();
    if (::write(out, &p, sizeof p) != static_cast<ssize_t>(sizeof p)) break;
  }
  ::_exit(3);
}

TEST(RecordingCrashTest, KilledWhileRecordingLosesNoWrittenFrame) {
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const bool recycle = round % 2 == 1;
    ScratchFolder dir;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      recordUntilKilled(dir.path(), fds[1], recycle);
    }
    ::close(fds[1]);
    Progress first{};
    Progress last{};
    int calls = 0;
    const int target = recycle ? 10 + round * 3 : 40 + round * 37;  // recycled: killed in the first recording
    while (calls < target) {
      Progress p{};
      if (::read(fds[0], &p, sizeof p) != static_cast<ssize_t>(sizeof p)) break;
      if (calls == 0) first = p;
      last = p;
      ++calls;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    // Progress written before the kill still counts: those saves completed.
    Progress p{};
    while (::read(fds[0], &p, sizeof p) == static_cast<ssize_t>(sizeof p)) last = p;
    ::close(fds[0]);
    ASSERT_EQ(calls, target);

    // Every recording on disk holds only whole, correct frames, and the
    // current one holds at least what the last completed save reported.
    for (const auto& base : recordingsIn(dir.path())) verifyRecording(base);
    const std::string current = dir.path() + last.name;
    if (recycle) {
      // The first recording took over the old one's data file. The child may
      // run ahead of the kill and roll over, so look at that one, not the last.
      EXPECT_GE(ScratchFolder::size(dir.path() + first.name + ".bin"), 3000000u);
    }
    if (last.segmentIndex >= 0) {
      EXPECT_GE(Recording(current).lastFrame() + 1, last.recordIndex);
    }

    // Restart: resume (or repair) the recording the registry names.
    auto clock = platform::Clock::system();
    RecordingFiles files(clock);
    FrameSaver saver(clock);
    std::vector<std::string> reports;
    files.onDebugEvent = [&](uint8_t level, const std::string& text) {
      if (level == 10) reports.push_back(text);
    };
    files.setDBPath(dir.path());
    files.setFileName(last.name);
    files.setFileTime(last.fileTime);
    files.setFileLimitValue(2);
    files.PrepareRun();
    const bool continued = files.FileName() == std::string(last.name);
    if (continued) {
      EXPECT_EQ(files.recordIndex(), Recording(current).lastFrame() + 1);
    }
    EXPECT_TRUE(reports.empty()) << reports.front();
    FrameSaver::FrameQueue queue;
    for (uint32_t n = 1000000; n < 1000005; ++n) {
      auto f = std::make_shared<VarnelFrame>();
      f->setData(FrameDataType::kText, numberedFrame(n));
      queue.add(std::move(f));
    }
    // The resumed recording may be nearly full: a frame that does not fit
    // opens the next recording, and the rest go there in the next call.
    const std::string resumedBase = files.basePath();
    int32_t saved = 0;
    for (int call = 0; call < 3 && !queue.isEmpty(); ++call) saved += saver.SaveFrame(files, queue, 1, 10);
    EXPECT_EQ(saved, 5);
    const bool rolledOver = files.basePath() != resumedBase;
    if (rolledOver) verifyRecording(resumedBase);
    const int held = verifyRecording(files.basePath());
    EXPECT_GE(held, rolledOver ? 1 : 5);
    if (continued && !rolledOver) {
      const Recording rec(files.basePath());
      EXPECT_EQ(rec.segment(rec.segmentCount() - 1).startFrame, rec.lastFrame() - 4);
    }
  }
}

// Runs fn in a child process; answers its exit code and what it wrote to
// the pipe it was given (its failure explanation).
std::pair<int, std::string> runInChild(const std::function<int(int)>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) return {-1, "pipe"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::_exit(fn(fds[1]));
  }
  ::close(fds[1]);
  std::string msg;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) msg.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, msg};
}

// One recording saved a few frames at a time on a hand-driven clock, keeping
// the errors it reports; the file calls of a save can be failed on demand.
class FaultedRecording {
 public:
  FaultedRecording() : clock(std::make_shared<platform::ManualClock>()), files(clock), saver(clock) {
    clock->set({41321, 50000.0});
    files.setDBPath(dir.path());
    files.onDebugEvent = saver.onDebugEvent = [this](uint8_t level, const std::string& text) {
      if (level == 10) errors.push_back(text);
    };
    files.CreateNewDBFile(-1);
  }
  // Saves frames first .. first + count - 1; the numbers of a save reported
  // whole go to reported.
  int32_t save(uint32_t first, uint32_t count = 5) {
    for (uint32_t n = first; n < first + count; ++n) {
      auto f = std::make_shared<VarnelFrame>();
      f->setData(FrameDataType::kText, numberedFrame(n));
      queue.add(std::move(f));
    }
    clock->advanceMilliseconds(30000);  // also past the report interval
    const int32_t saved = saver.SaveFrame(files, queue, 1, 10);
    if (saved == static_cast<int32_t>(count))
      for (uint32_t n = first; n < first + count; ++n) reported.push_back(n);
    return saved;
  }

  ScratchFolder dir;
  std::shared_ptr<platform::ManualClock> clock;
  RecordingFiles files;
  FrameSaver saver;
  FrameSaver::FrameQueue queue;
  std::vector<std::string> errors;
  std::vector<uint32_t> reported;
};

class RecordingTroubleTest : public ::testing::Test, protected FaultedRecording {};

TEST_F(RecordingTroubleTest, FullDiskIsReportedAndRecordingGoesOnWhenSpaceReturns) {
  // The process may not grow files past 1.5 MB: writes fail as on a full disk.
  const auto [code, msg] = runInChild([this](int out) {
    const auto say = [out](const std::string& s) {
      (void)!::write(out, s.data(), s.size());
      return 1;
    };
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{};
    ::getrlimit(RLIMIT_FSIZE, &lim);
    const rlimit full{1536 * 1024, lim.rlim_max};
    if (::setrlimit(RLIMIT_FSIZE, &full) != 0) return say("setrlimit");
    uint32_t n = 0;
    int32_t saved = 0;
    for (int call = 0; call < 20; ++call, n += 5) saved += save(n, 5);
    if (errors.empty() || errors[0].rfind("DBWrite " + files.basePath() + ".bin Error: Number=", 0) != 0)
      return say("no .bin write error reported: " + (errors.empty() ? std::string("none") : errors[0]));
    ::setrlimit(RLIMIT_FSIZE, &lim);  // space is back
    const size_t errorsBefore = errors.size();
    if (save(n, 5) != 5) return say("recording did not continue");
    if (errors.size() != errorsBefore) return say("new error: " + errors.back());
    const int held = verifyRecording(files.basePath());
    if (::testing::Test::HasFailure()) return say("recording holds wrong bytes");
    if (held != saved + 5) return say("held " + std::to_string(held) + " saved " + std::to_string(saved));
    return 0;
  });
  EXPECT_EQ(code, 0) << msg;
}

TEST_F(RecordingTroubleTest, ReadOnlyFolderIsReportedAndRecordingGoesOnWhenWritable) {
  const std::string folder = dir.file("cam/");
  ::mkdir(folder.c_str(), 0555);
  ::chmod(dir.path().c_str(), 0755);
  const auto [code, msg] = runInChild([&](int out) {
    const auto say = [out](const std::string& s) {
      (void)!::write(out, s.data(), s.size());
      return 1;
    };
    // Root ignores folder permissions; record as an ordinary user instead.
    if (::geteuid() == 0) {
      if (::chown(folder.c_str(), 65534, 65534) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
        return say("cannot drop privileges");
    }
    files.setDBPath(folder);
    files.CreateNewDBFile(-1);
    if (save(0, 3) != 0) return say("saved into a read-only folder");
    if (errors.size() != 1 ||
        errors[0].rfind("SaveFrame: OpendDBFiles failed. " + files.basePath() + " Error: Number=13, Description=", 0) !=
            0)
      return say("wrong report: " + (errors.empty() ? std::string("none") : errors[0]));
    ::chmod(folder.c_str(), 0755);
    if (save(3, 3) != 3) return say("recording did not continue");
    const Recording rec(files.basePath());
    if (rec.segmentCount() != 1 || rec.segment(0).startFrame != 0 || rec.segment(0).endFrame != 2)
      return say("segment record wrong");
    if (verifyRecording(files.basePath()) != 3 || ::testing::Test::HasFailure()) return say("frames wrong");
    return 0;
  });
  EXPECT_EQ(code, 0) << msg;
}

TEST_F(RecordingTroubleTest, SpaceThatComesBackIsNotEatenByTheFramesLostMeanwhile) {
  files.setFileLimitValue(1);  // about 50 frames fit
  int noSpace = 0;
  saver.onNoSpace = [&] { ++noSpace; };
  ASSERT_EQ(save(0), 5);
  ASSERT_EQ(save(5), 5);
  const std::string base = files.basePath();
  const int64_t end = files.binPosition();
  {
    // The drive is full for 30 saves: more frames than the recording holds.
    const platform::ScopedFileFaults full(
        [](platform::FileCall call) { return call == platform::FileCall::Write ? ENOSPC : 0; });
    for (uint32_t call = 0; call < 30; ++call) EXPECT_EQ(save(100 + 5 * call), 0);
  }
  EXPECT_GE(noSpace, 30);
  EXPECT_EQ(files.binPosition(), end);
  EXPECT_EQ(files.recordIndex(), 10);
  // Space is back: the same recording goes on where it stopped.
  ASSERT_EQ(save(1000), 5);
  EXPECT_EQ(files.basePath(), base);
  const Recording rec(base);
  ASSERT_EQ(rec.segmentCount(), 1u);
  EXPECT_EQ(rec.lastFrame(), 14);
  EXPECT_EQ(rec.record(10).pos, end);
  std::vector<uint32_t> held;
  verifyRecording(base, &held);
  EXPECT_EQ(held, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1000, 1001, 1002, 1003, 1004}));
  EXPECT_EQ(recordingsIn(dir.path()).size(), 1u);
}

TEST_F(RecordingTroubleTest, OnlyALackOfSpaceAsksForRoom) {
  int noSpace = 0;
  saver.onNoSpace = [&] { ++noSpace; };
  for (const int error : {EIO, EFBIG, EROFS, ENOSPC, EDQUOT}) {
    SCOPED_TRACE(error);
    const int before = noSpace;
    {
      const platform::ScopedFileFaults faults(
          [error](platform::FileCall call) { return call == platform::FileCall::Write ? error : 0; });
      EXPECT_EQ(save(0), 0);
    }
    EXPECT_EQ(noSpace - before, error == ENOSPC || error == EDQUOT ? 1 : 0);
  }
}

bool writeOrSync(platform::FileCall call) {
  return call == platform::FileCall::Write || call == platform::FileCall::Sync;
}

TEST(RecordingFaultTest, EveryFailedWriteOrSyncOfASaveLosesNoReportedFrame) {
  // The first save of a recording also grows its files; a later one only
  // writes `.bin`, `.idx` and `.id2`.
  for (const uint32_t before : {0u, 2u}) {
    // How many write and sync calls the save after `before` saves makes.
    int calls = 0;
    {
      FaultedRecording rec;
      for (uint32_t i = 0; i < before; ++i) ASSERT_EQ(rec.save(5 * i), 5);
      const platform::ScopedFileFaults count([&](platform::FileCall call) {
        calls += writeOrSync(call) ? 1 : 0;
        return 0;
      });
      ASSERT_EQ(rec.save(5 * before), 5);
    }
    ASSERT_GE(calls, 3);  // .bin, .idx and .id2 at least
    // Each call fails once on its own, then from it to the end of the save
    // (a disk gone away); the disk comes back for the next save.
    for (const bool lasting : {false, true}) {
      for (int failing = 1; failing <= calls; ++failing) {
        SCOPED_TRACE("after " + std::to_string(before) + " saves, " +
                     (lasting ? "lasting fault from call " : "single fault at call ") + std::to_string(failing) +
                     " of " + std::to_string(calls));
        FaultedRecording rec;
        for (uint32_t i = 0; i < before; ++i) ASSERT_EQ(rec.save(5 * i), 5);
        int seen = 0;
        {
          const platform::ScopedFileFaults faults([&](platform::FileCall call) {
            if (!writeOrSync(call)) return 0;
            ++seen;
            return seen == failing || (lasting && seen > failing) ? EIO : 0;
          });
          EXPECT_EQ(rec.save(5 * before), 0);
        }
        ASSERT_EQ(rec.errors.size(), 1u);
        EXPECT_EQ(rec.errors[0].rfind("DBWrite " + rec.files.basePath() + ".", 0), 0u) << rec.errors[0];
        EXPECT_NE(rec.errors[0].find("Error: Number=5, Description="), std::string::npos) << rec.errors[0];
        // Recording goes on once the fault has cleared.
        EXPECT_EQ(rec.save(5 * before + 5), 5);
        EXPECT_EQ(rec.save(5 * before + 10), 5);
        EXPECT_EQ(rec.errors.size(), 1u);
        std::vector<uint32_t> held;
        verifyRecording(rec.files.basePath(), &held);
        // Every slot inside a segment holds a frame: a failed save leaves
        // neither an empty slot nor a segment that starts on one.
        EXPECT_EQ(static_cast<int32_t>(held.size()), Recording(rec.files.basePath()).lastFrame() + 1);
        const std::set<uint32_t> heldSet(held.begin(), held.end());
        for (const uint32_t n : rec.reported) EXPECT_EQ(heldSet.count(n), 1u) << "frame " << n << " lost";
        // Read back the same after a restart that resumes the recording.
        rec.files.CloseDBFiles();
        RecordingFiles resumed(rec.clock);
        resumed.setDBPath(rec.dir.path());
        resumed.setFileName(rec.files.FileName());
        resumed.setFileTime(rec.files.fileTime());
        resumed.PrepareRun();
        std::vector<uint32_t> afterRestart;
        verifyRecording(rec.files.basePath(), &afterRestart);
        EXPECT_EQ(afterRestart, held);
      }
    }
  }
}

// Saves frames first .. first + count - 1, stamped as they arrived over the
// last tenth of a second, through any engine on the test's clock (30 s
// later than the last save); the numbers of a save written whole go to saved.
int32_t saveNumbered(platform::ManualClock& clock, RecordingFiles& files, FrameSaver& saver, uint32_t first,
                     uint32_t count, std::vector<uint32_t>& saved) {
  clock.advanceMilliseconds(30000);
  const platform::LocalDateTime now = clock.now();
  FrameSaver::FrameQueue queue;
  for (uint32_t n = first; n < first + count; ++n) {
    auto f = std::make_shared<VarnelFrame>();
    f->setData(FrameDataType::kText, numberedFrame(n));
    f->setDate(now.day);
    f->setTime(now.seconds - 0.1 + 0.01 * (n - first));
    queue.add(std::move(f));
  }
  const int32_t written = saver.SaveFrame(files, queue, 1, 10);
  if (written == static_cast<int32_t>(count))
    for (uint32_t n = first; n < first + count; ++n) saved.push_back(n);
  return written;
}

// Every recording in folder is whole (its three files, segment records the
// system reads) or absent; none but the offered old one lacks numbered frames.
void expectOnlyWholeRecordings(const std::string& folder, const std::string& oldBase, uint64_t oldBinSize) {
  std::set<std::string> stems;
  for (const auto& e : std::filesystem::directory_iterator(folder)) stems.insert(e.path().stem().string());
  for (const std::string& stem : stems) {
    const std::string base = folder + stem;
    SCOPED_TRACE(base);
    for (const char* ext : {".bin", ".idx", ".id2"}) EXPECT_TRUE(ScratchFolder::exists(base + ext)) << ext;
    const uint64_t id2 = ScratchFolder::size(base + ".id2");
    EXPECT_TRUE(id2 > 0 && id2 % 28 == 0) << "segment file of " << id2 << " bytes";
    if (base == oldBase) {
      EXPECT_EQ(ScratchFolder::size(base + ".bin"), oldBinSize) << "the offered recording is not whole";
      continue;
    }
    std::vector<uint32_t> held;
    verifyRecording(base, &held);
    EXPECT_EQ(static_cast<int32_t>(held.size()), Recording(base).lastFrame() + 1) << "a slot without a frame";
    // Every frame carries the date and time it was saved at.
    const Recording rec(base);
    for (int32_t r = 0; r <= rec.lastFrame() && static_cast<size_t>(r) < rec.idxCount(); ++r) {
      const auto idx = rec.record(static_cast<size_t>(r));
      EXPECT_EQ(idx.date, 20130216) << "record " << r << " " << idx;
      EXPECT_GT(idx.time, 0) << "record " << r << " " << idx;
    }
    for (size_t s = 0; s < rec.segmentCount(); ++s) EXPECT_EQ(rec.segment(s).startDate, 20130216) << rec.segment(s);
  }
}

// Saves that fail for lack of space on the `.bin` or the `.id2` write, with
// new segments asked for in between (reconnects, schedule changes). Whatever
// the order, the `.id2` read back holds segments that follow each other
// without overlap, each over exactly the frames written in its stretch and
// ending no later than the next one starts.
TEST(RecordingFaultTest, FailedSavesLeaveSegmentsThatNeverOverlap) {
  enum class Fail { kNone, kBin, kId2 };
  struct Step {
    bool newSegment;  // asked for before the save
    Fail fail;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::pair<int32_t, int32_t>> segments;  // first and last record
  };
  const std::vector<Case> cases = {
      {"segment record unwritten, then a lost save, then a new segment",
       {{true, Fail::kId2}, {false, Fail::kBin}, {true, Fail::kNone}},
       {{0, 4}, {5, 9}}},
      {"the same in a recording with a segment on disk",
       {{true, Fail::kNone}, {true, Fail::kId2}, {false, Fail::kBin}, {true, Fail::kNone}},
       {{0, 4}, {5, 9}, {10, 14}}},
      {"two segment records unwritten",
       {{true, Fail::kId2}, {true, Fail::kId2}, {false, Fail::kBin}, {true, Fail::kNone}},
       {{0, 4}, {5, 9}, {10, 14}}},
      {"end fields of a written record unwritten",
       {{true, Fail::kNone}, {false, Fail::kId2}, {false, Fail::kBin}, {true, Fail::kNone}},
       {{0, 9}, {10, 14}}},
      {"lost saves in a row, then the segment goes on",
       {{true, Fail::kId2}, {false, Fail::kBin}, {false, Fail::kBin}, {false, Fail::kNone}},
       {{0, 9}}},
  };
  // Runs steps[0 .. count) on rec (5 frames a save); a failing step fails the
  // save's first write (`.bin`) or its last (`.id2`) with ENOSPC.
  const std::function<void(FaultedRecording&, const std::vector<Step>&, size_t, std::vector<uint32_t>&)> run =
      [&run](FaultedRecording& rec, const std::vector<Step>& steps, size_t count, std::vector<uint32_t>& saved) {
        for (size_t i = 0; i < count; ++i) {
          const Step& step = steps[i];
          // How many writes the step makes when nothing fails, from a replay.
          int writes = 0;
          if (step.fail == Fail::kId2) {
            FaultedRecording replay;
            std::vector<uint32_t> ignored;
            run(replay, steps, i, ignored);
            if (step.newSegment) replay.files.setNewSegment(true);
            const platform::ScopedFileFaults counter([&](platform::FileCall call) {
              writes += call == platform::FileCall::Write ? 1 : 0;
              return 0;
            });
            ASSERT_EQ(saveNumbered(*replay.clock, replay.files, replay.saver, 5 * i, 5, ignored), 5);
          }
          if (step.newSegment) rec.files.setNewSegment(true);
          int seen = 0;
          const platform::ScopedFileFaults faults([&](platform::FileCall call) {
            if (call != platform::FileCall::Write) return 0;
            ++seen;
            const bool fails = (step.fail == Fail::kBin && seen == 1) || (step.fail == Fail::kId2 && seen == writes);
            return fails ? ENOSPC : 0;
          });
          const size_t errorsBefore = rec.errors.size();
          const int32_t written = saveNumbered(*rec.clock, rec.files, rec.saver, 5 * i, 5, saved);
          if (step.fail == Fail::kNone) {
            EXPECT_EQ(written, 5) << "step " << i;
            continue;
          }
          EXPECT_EQ(written, 0) << "step " << i;
          ASSERT_EQ(rec.errors.size(), errorsBefore + 1) << "step " << i;
          const std::string which = step.fail == Fail::kBin ? ".bin" : ".id2";
          EXPECT_EQ(rec.errors.back().rfind("DBWrite " + rec.files.basePath() + which + " Error: Number=28", 0), 0u)
              << rec.errors.back();
        }
      };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultedRecording rec;
    std::vector<uint32_t> saved;
    run(rec, c.steps, c.steps.size(), saved);
    const Recording read(rec.files.basePath());
    std::vector<std::pair<int32_t, int32_t>> segments;
    for (size_t s = 0; s < read.segmentCount(); ++s)
      segments.emplace_back(read.segment(s).startFrame, read.segment(s).endFrame);
    EXPECT_EQ(segments, c.segments);
    // Every record of a segment holds a frame of the saves that reported it
    // or of a save whose last write failed.
    std::vector<uint32_t> held;
    verifyRecording(rec.files.basePath(), &held);
    EXPECT_EQ(static_cast<int32_t>(held.size()), read.lastFrame() + 1);
    for (const uint32_t n : saved) EXPECT_NE(std::find(held.begin(), held.end(), n), held.end()) << "frame " << n;
    // A segment's end lies between the stamps of its last frame and of the
    // next segment's first (one day: the packed times compare).
    for (size_t s = 0; s < read.segmentCount(); ++s) {
      const testing::Id2Rec seg = read.segment(s);
      SCOPED_TRACE(::testing::Message() << "segment " << s << " " << seg);
      ASSERT_LT(static_cast<size_t>(seg.endFrame), read.idxCount());
      EXPECT_EQ(seg.startTime, read.record(static_cast<size_t>(seg.startFrame)).time);
      EXPECT_GE(seg.endTime, read.record(static_cast<size_t>(seg.endFrame)).time);
      if (s + 1 < read.segmentCount()) {
        EXPECT_LT(seg.endTime, read.record(static_cast<size_t>(read.segment(s + 1).startFrame)).time);
      }
    }
  }
}

// A shortage of descriptors (EMFILE) while a recording's files are opened:
// the data file, the index or the segment file cannot be opened, in a new
// recording or in the one a rollover begins, whose data file is new, taken
// over from an old recording or pre-sized. The saves fail meanwhile;
// afterwards the engine goes on, or is restarted from what the registry
// names.
TEST(RecordingShortageTest, AnOpenThatFailsPartWayLeavesNoHalfMadeRecording) {
  enum class Start { kEmpty, kRecycled, kPreallocated };
  struct Case {
    int failingOpen;  // 1 `.bin`, 2 `.idx`, 3 `.id2`
    bool rollover;
    Start start;
    bool restart;
  };
  std::vector<Case> cases;
  for (const int failingOpen : {1, 2, 3})
    for (const bool rollover : {false, true})
      for (const Start start : {Start::kEmpty, Start::kRecycled, Start::kPreallocated})
        for (const bool restart : {false, true}) cases.push_back({failingOpen, rollover, start, restart});
  for (const Case& c : cases) {
    const bool recycle = c.start == Start::kRecycled;
    const char* const file[] = {".bin", ".idx", ".id2"};
    SCOPED_TRACE(std::string(file[c.failingOpen - 1]) + " open fails" +
                 (c.rollover ? " after a rollover" : " in a new recording") +
                 (recycle                           ? ", old recording offered"
                  : c.start == Start::kPreallocated ? ", pre-sized"
                                                    : "") +
                 (c.restart ? ", then a restart" : ", then go on"));
    FaultedRecording rec;
    rec.files.setFileLimitValue(1);  // about fifty frames
    uint32_t n = 0;
    if (c.rollover) {
      const std::string first = rec.files.basePath();
      while (rec.files.basePath() == first && n < 1000) {
        saveNumbered(*rec.clock, rec.files, rec.saver, n, 5, rec.reported);
        n += 5;
      }
      ASSERT_TRUE(rec.errors.empty()) << rec.errors[0];
      ASSERT_NE(rec.files.basePath(), first);
      // The frames that did not fit are lost with the failing saves below.
    }
    std::string oldBase;
    uint64_t oldBinSize = 0;
    if (recycle) {
      oldBase = oldRecording(rec.dir.path());
      oldBinSize = ScratchFolder::size(oldBase + ".bin");
      rec.files.SetRecycleFile(oldBase);
    }
    rec.files.UseFastPreallocation(c.start == Start::kPreallocated);
    {
      int opens = 0;
      int failingOpen = 0;
      const platform::ScopedFileFaults shortage([&](platform::FileCall call) {
        if (call != platform::FileCall::Open) return 0;
        return ++opens >= failingOpen ? EMFILE : 0;
      });
      for (int call = 0; call < 3; ++call, n += 5) {
        opens = 0;
        // Pre-sizing opens a missing data file once before the three.
        const bool presize = c.start == Start::kPreallocated && !ScratchFolder::exists(rec.files.basePath() + ".bin");
        failingOpen = c.failingOpen + (presize ? 1 : 0);
        EXPECT_EQ(saveNumbered(*rec.clock, rec.files, rec.saver, n, 5, rec.reported), 0);
      }
    }
    ASSERT_FALSE(rec.errors.empty());
    EXPECT_EQ(rec.errors[0].rfind(
                  "SaveFrame: OpendDBFiles failed. " + rec.files.basePath() + " Error: Number=24, Description=", 0),
              0u)
        << rec.errors[0];
    if (c.restart) {
      // Stopped during the shortage, started again once it is over.
      rec.files.CloseDBFiles();
      RecordingFiles files(rec.clock);
      FrameSaver saver(rec.clock);
      files.setDBPath(rec.dir.path());
      files.setFileName(rec.files.FileName());
      files.setFileTime(rec.files.fileTime());
      files.setFileLimitValue(1);
      files.PrepareRun();
      EXPECT_EQ(saveNumbered(*rec.clock, files, saver, 5000, 3, rec.reported), 3);
      EXPECT_EQ(saveNumbered(*rec.clock, files, saver, 5003, 3, rec.reported), 3);
      files.CloseDBFiles();
    } else {
      EXPECT_EQ(saveNumbered(*rec.clock, rec.files, rec.saver, 5000, 3, rec.reported), 3);
      EXPECT_EQ(saveNumbered(*rec.clock, rec.files, rec.saver, 5003, 3, rec.reported), 3);
      rec.files.CloseDBFiles();
    }
    expectOnlyWholeRecordings(rec.dir.path(), oldBase, oldBinSize);
    // Nothing the saves reported is missing.
    std::set<uint32_t> held;
    for (const auto& base : recordingsIn(rec.dir.path())) {
      if (base == oldBase) continue;
      std::vector<uint32_t> numbers;
      verifyRecording(base, &numbers);
      held.insert(numbers.begin(), numbers.end());
    }
    for (const uint32_t number : rec.reported) EXPECT_EQ(held.count(number), 1u) << "frame " << number << " lost";
    if (recycle && !c.restart) {
      // Offered again once the shortage was over, and taken over then.
      EXPECT_FALSE(ScratchFolder::exists(oldBase + ".id2"));
      EXPECT_GE(ScratchFolder::size(rec.files.basePath() + ".bin"), oldBinSize);
    }
    if (::testing::Test::HasFailure()) return;  // one case's story is enough
  }
}

}  // namespace
}  // namespace varnel
