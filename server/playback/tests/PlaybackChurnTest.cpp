// Playback while recordings go away under it: the program deletes,
// archives or hands a recording for reuse while a source track and a file
// track of it are open, and recordings are removed or replaced by hand.
// Every answer is checked against an independent reader of the files that
// stayed.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "components/fileutils/FileUtils.h"
#include "flowrec/tests/RecordingBuilder.h"
#include "platform/tests/ScratchDir.h"
#include "server/playback/tests/PlaybackTestSupport.h"
#include "server/storage/StorageCleanup.h"
#include "server/storage/tests/StorageFixtures.h"

namespace varnel {
namespace {

using namespace testing;

constexpr int32_t kDay = 46000;
constexpr int32_t kDate = 20251209;  // day 46000
constexpr int kRecordings = 3;
constexpr int kFramesEach = 40;
constexpr size_t kFrameBytes = 30000;  // a recording holds a little over 1 MB

// Frame i of recording k: its bytes name it.
std::string frameBytes(int k, int i) {
  std::string s = "rec " + std::to_string(k) + " frame " + std::to_string(i) + " ";
  s.resize(kFrameBytes, static_cast<char>('a' + k));
  return s;
}

// What a player answers at a set of moments: the frame on each track, and
// the next and previous frame on the source track.
struct Answers {
  std::vector<std::pair<int, std::string>> source, file;
  std::vector<std::pair<int32_t, int32_t>> next, previous;
};

// The neighbour among the kept recordings' frames of the frame shown at the
// moment (the last one not later): the first frame later than the moment
// (forward), or the frame before the one shown; (-1, -1) when none.
std::pair<int32_t, int32_t> neighbour(const std::vector<FileFrame>& list, const std::set<std::string>& kept,
                                      int32_t time, bool forward) {
  std::pair<int32_t, int32_t> found{-1, -1};
  std::pair<int32_t, int32_t> shown{-1, -1};
  for (const FileFrame& f : list) {
    if (!kept.contains(f.base)) continue;
    if (forward && later(f.date, f.time, kDate, time) && found.first == -1) found = {f.date, f.time};
    if (!forward && !later(f.date, f.time, kDate, time)) {
      found = shown;
      shown = {f.date, f.time};
    }
  }
  return found;
}

class PlaybackChurn : public ::testing::Test {
 protected:
  // fileLimitMB: the source's recording size; 1 lets housekeeping hand the
  // oldest recording to the engine for reuse instead of deleting it.
  void startServer(int fileLimitMB) {
    ServerSetup setup = playbackSetup(freeLoopbackPort(), false);
    setup.start = false;
    setup.sourceValues.push_back({"FileLimitValue", std::to_string(fileLimitMB)});
    server = std::make_unique<InProcessServer>(setup);
    {
      RecordingBuilder rec(server->recFolder().string() + "/", 2000, 500);
      for (int k = 0; k < kRecordings; ++k) {
        rec.newFile(kDay, 10 * 3600 + k * 600);
        for (int i = 0; i < kFramesEach; ++i) rec.add(2, frameBytes(k, i), kDay, 10 * 3600 + k * 600 + i + 0.5, 0);
      }
    }
    frames = readRecordings(server->recFolder());
    ASSERT_EQ(frames.size(), static_cast<size_t>(kRecordings * kFramesEach));
    bases.clear();
    for (int k = 0; k < kRecordings; ++k) bases.push_back(frames[static_cast<size_t>(k * kFramesEach)].base);
    drive = FileUtils().GetPathDrive(server->home.path());
    server->home.set("Volume", drive, "2");
    server->start();
    server->form->storageCleanup().setDriveSpace(space);
    owner = std::make_unique<PlaybackClient>(server->port());
    ASSERT_TRUE(owner->loggedIn);
  }

  static std::string name(const std::string& base) { return std::filesystem::path(base).filename().string(); }
  std::string sourceCode(int k) const { return "SRC\\Cam1\\" + name(bases[static_cast<size_t>(k)]); }

  // A player with the source's track and a file track of the file code.
  void openPlayer(const std::string& fileCode) {
    const ParamMessage reply = owner->openPlayer(sourceIds({kCameraSrcId}), {fileCode});
    ASSERT_EQ(CharsToInteger(reply.GetField(5, "")), 2);
    sourceTrack = trackId(reply, 1);
    fileTrack = trackId(reply, 2);
  }

  // "0029" on a track: (type, data); type -1 when no answer came.
  std::pair<int, std::string> frameAt(int16_t track, int32_t time) {
    ParamMessage request;
    request.SetField(FIELD_MESSAGE, "0029");
    request.SetField(2, td(kDate, time));
    request.SetField(3, LongToChars(0));
    request.SetField(FIELD_NGN_ID, IntegerToChars(track));
    ParamMessage reply;
    if (!owner->send(request) || !owner->nextCode(reply, "0030")) return {-1, ""};
    return {static_cast<uint8_t>(reply.GetField(4, "?")[0]), reply.GetField(2, "")};
  }

  // What the track must answer at the moment: the last frame not later of
  // the recordings in `kept`, else no data (type 4).
  std::pair<int, std::string> expected(const std::set<std::string>& kept, int32_t time) const {
    return expectedIn(frames, kept, time);
  }
  static std::pair<int, std::string> expectedIn(const std::vector<FileFrame>& list, const std::set<std::string>& kept,
                                                int32_t time) {
    const FileFrame* found = nullptr;
    for (const FileFrame& f : list) {
      if (kept.contains(f.base) && !later(f.date, f.time, kDate, time)) found = &f;
    }
    if (found == nullptr) return {4, ""};
    return {found->type, found->data};
  }

  // Moments inside, between and after the recordings.
  std::vector<int32_t> moments() const {
    std::vector<int32_t> out;
    for (const FileFrame& f : frames) {
      if (f.record % 7 == 3) out.push_back(f.time);
    }
    out.push_back(hmsOf(msOf(frames.front().time) - 1000));
    out.push_back(hmsOf(msOf(frames.back().time) + 60000));
    return out;
  }

  // Every moment on both tracks answers what the recordings in kept hold.
  void expectAnswersFrom(const std::set<std::string>& sourceKept, const std::set<std::string>& fileKept,
                         const std::string& what) {
    for (const int32_t t : moments()) {
      const auto want = expected(sourceKept, t);
      const auto got = frameAt(sourceTrack, t);
      EXPECT_EQ(got.first, want.first) << what << " source track at " << t;
      EXPECT_TRUE(got.second == want.second) << what << " source track at " << t << ": " << got.second.substr(0, 20);
      const auto wantFile = expected(fileKept, t);
      const auto gotFile = frameAt(fileTrack, t);
      EXPECT_EQ(gotFile.first, wantFile.first) << what << " file track at " << t;
      EXPECT_TRUE(gotFile.second == wantFile.second)
          << what << " file track at " << t << ": " << gotFile.second.substr(0, 20);
    }
  }

  // "0021" with the function (0 archive, 1 delete): answered OK.
  void fileFunction(const std::string& code, char function) {
    ParamMessage m;
    m.SetField(FIELD_MESSAGE, "0021");
    m.SetField(2, code);
    m.SetField(4, std::string(1, function));
    ParamMessage reply;
    ASSERT_TRUE(owner->send(m));
    ASSERT_TRUE(owner->nextCode(reply, "0022"));
    ASSERT_EQ(reply.GetField(4, "?")[0], '\0') << reply.GetField(2, "");
  }

  std::set<std::string> allBut(int k) const {
    std::set<std::string> kept(bases.begin(), bases.end());
    kept.erase(bases[static_cast<size_t>(k)]);
    return kept;
  }

  // Housekeeping's pass with the drive full until recording k is forgotten.
  void housekeepingTakes(int k) {
    const auto db = server->form->srcDB().entry(server->form->srcDB().FindSrcDB(kCameraSrcId));
    ASSERT_TRUE(db);
    const std::string base = bases[static_cast<size_t>(k)];
    space->free = [this, db, base](const std::string& d) -> int32_t {
      if (d != drive) return -1;
      return db->FindFileIndex(base) >= 1 ? 0 : 1000;
    };
    server->form->storageCleanup().CleanupAllVolumes();
    ASSERT_EQ(db->FindFileIndex(base), -1);
  }

  // "0023": the next (kind 2) or previous (kind 3) frame's stamp.
  std::pair<int32_t, int32_t> neighbourOn(int16_t track, int32_t time, bool forward) {
    ParamMessage m;
    m.SetField(FIELD_MESSAGE, "0023");
    m.SetField(2, td(kDate, time));
    m.SetField(3, forward ? td(kDate + 1, 0) : td(kDate - 1, 0));
    m.SetField(4, std::string(1, static_cast<char>(forward ? 2 : 3)));
    m.SetField(FIELD_NGN_ID, IntegerToChars(track));
    ParamMessage r;
    if (!owner->send(m) || !owner->nextCode(r, "0024")) return {-9, -9};
    const std::string field = r.GetField(2, "");
    return {CharsToLong(field.substr(4, 4)), CharsToLong(field.substr(0, 4))};
  }

  Answers ask(const std::vector<int32_t>& at) {
    Answers a;
    for (const int32_t t : at) {
      a.source.push_back(frameAt(sourceTrack, t));
      a.file.push_back(frameAt(fileTrack, t));
      a.next.push_back(neighbourOn(sourceTrack, t, true));
      a.previous.push_back(neighbourOn(sourceTrack, t, false));
    }
    return a;
  }

  static Answers want(const std::vector<FileFrame>& list, const std::set<std::string>& sourceKept,
                      const std::set<std::string>& fileKept, const std::vector<int32_t>& at) {
    Answers a;
    for (const int32_t t : at) {
      a.source.push_back(expectedIn(list, sourceKept, t));
      a.file.push_back(expectedIn(list, fileKept, t));
      a.next.push_back(neighbour(list, sourceKept, t, true));
      a.previous.push_back(neighbour(list, sourceKept, t, false));
    }
    return a;
  }

  std::unique_ptr<InProcessServer> server;
  std::shared_ptr<FakeDriveSpace> space = std::make_shared<FakeDriveSpace>();
  std::string drive;
  std::vector<FileFrame> frames;
  std::vector<std::string> bases;
  std::unique_ptr<PlaybackClient> owner;
  int16_t sourceTrack = 0;
  int16_t fileTrack = 0;
};

// The oldest recording goes by each of the program's ways while both
// tracks show it: from then on the file track answers "no data" and the
// source track answers from the recordings that stayed; never bytes of
// another recording that took the files' place.
enum class Way { DeleteByClient, DeleteByHousekeeping, HandedForReuse, Archived, ArchivedThenDeleted };
class ProgramLetsGo : public PlaybackChurn, public ::testing::WithParamInterface<Way> {};

TEST_P(ProgramLetsGo, ARecordingIsGoneForEveryTrackAtOnce) {
  const Way way = GetParam();
  ASSERT_NO_FATAL_FAILURE(startServer(way == Way::HandedForReuse ? 1 : 2));
  if (way == Way::ArchivedThenDeleted) {
    // A file track of an archived recording, which no source lists.
    ASSERT_NO_FATAL_FAILURE(fileFunction(sourceCode(0), '\0'));
    const std::string archived = (server->archive() / "Cam1" / name(bases[0])).string();
    for (FileFrame& f : frames) {
      if (f.base == bases[0]) f.base = archived;
    }
    bases[0] = archived;
    ASSERT_NO_FATAL_FAILURE(openPlayer("ARC\\Cam1\\" + name(archived)));
    expectAnswersFrom(allBut(0), {bases[0]}, "before");
  } else {
    ASSERT_NO_FATAL_FAILURE(openPlayer(sourceCode(0)));
    expectAnswersFrom({bases.begin(), bases.end()}, {bases[0]}, "before");
  }
  switch (way) {
    case Way::DeleteByClient:
      ASSERT_NO_FATAL_FAILURE(fileFunction(sourceCode(0), '\x01'));
      break;
    case Way::Archived:
      ASSERT_NO_FATAL_FAILURE(fileFunction(sourceCode(0), '\0'));
      break;
    case Way::ArchivedThenDeleted:
      ASSERT_NO_FATAL_FAILURE(fileFunction("ARC\\Cam1\\" + name(bases[0]), '\x01'));
      ASSERT_FALSE(std::filesystem::exists(bases[0] + ".idx"));
      break;
    case Way::DeleteByHousekeeping:
      ASSERT_NO_FATAL_FAILURE(housekeepingTakes(0));
      ASSERT_FALSE(std::filesystem::exists(bases[0] + ".idx"));
      break;
    case Way::HandedForReuse: {
      ASSERT_NO_FATAL_FAILURE(housekeepingTakes(0));
      ASSERT_EQ(server->form->flowrec()[1].GetRecycleFile(), bases[0]);
      // What the engine does with it: the files take a new name and a new
      // recording is written over them in place.
      const std::string reused = server->recFolder().string() + "/251209120000";
      for (const char* ext : {".bin", ".idx", ".id2"}) {
        std::filesystem::rename(bases[0] + ext, reused + ext);
        std::fstream out(reused + ext, std::ios::binary | std::ios::in | std::ios::out);
        const std::string other = slurp(bases[2] + ext);
        out.write(other.data(), static_cast<std::streamsize>(other.size()));
      }
      break;
    }
  }
  expectAnswersFrom(allBut(0), {}, "after");
  // The walks pass over it like time without recording.
  const std::vector<int32_t> at = moments();
  const Answers got = ask(at);
  const Answers wanted = want(frames, allBut(0), {}, at);
  EXPECT_EQ(got.next, wanted.next);
  EXPECT_EQ(got.previous, wanted.previous);
}

std::string wayName(const ::testing::TestParamInfo<Way>& info) {
  static const char* const names[] = {"DeleteByClient", "DeleteByHousekeeping", "HandedForReuse", "Archived",
                                      "ArchivedThenDeleted"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Ways, ProgramLetsGo,
                         ::testing::Values(Way::DeleteByClient, Way::DeleteByHousekeeping, Way::HandedForReuse,
                                           Way::Archived, Way::ArchivedThenDeleted),
                         wayName);

// The middle recording's files removed, or replaced by a later recording's
// files, by hand while a file track of it and the source's track are open.
// Until the reader's identity check notices, answers may be the old ones;
// every frame answered is either the old or the new one, never anything
// else, and once the new answers come, the old ones never come back.
class ChangedByHand : public PlaybackChurn, public ::testing::WithParamInterface<bool> {};

TEST_P(ChangedByHand, EveryAnswerIsOldOrNewNeverWrong) {
  const bool replaced = GetParam();
  ASSERT_NO_FATAL_FAILURE(startServer(2));
  ASSERT_NO_FATAL_FAILURE(openPlayer(sourceCode(1)));
  const std::string middle = bases[1];
  std::vector<FileFrame> list = frames;
  const std::string replacement = "replacement";
  ScratchDir scratch("varnel-churn-");
  if (replaced) {
    {
      RecordingBuilder rec(scratch.path().string() + "/", 2000, 500);
      rec.newFile(kDay, 12 * 3600);
      for (int i = 0; i < kFramesEach; ++i) rec.add(2, frameBytes(3, i), kDay, 12 * 3600 + i + 0.5, 0);
    }
    for (FileFrame f : readRecordings(scratch.path())) {
      f.base = replacement;
      list.push_back(std::move(f));
    }
  }
  std::vector<int32_t> at = moments();
  if (replaced) at.push_back(list.back().time);
  const std::set<std::string> all(bases.begin(), bases.end());
  const Answers before = want(list, all, {middle}, at);
  std::set<std::string> sourceAfter = allBut(1);
  std::set<std::string> fileAfter;
  if (replaced) {
    sourceAfter.insert(replacement);
    fileAfter.insert(replacement);
  }
  const Answers after = want(list, sourceAfter, fileAfter, at);
  const Answers first = ask(at);
  EXPECT_EQ(first.source, before.source);
  EXPECT_EQ(first.file, before.file);
  EXPECT_EQ(first.next, before.next);
  EXPECT_EQ(first.previous, before.previous);

  for (const char* ext : {".bin", ".idx", ".id2"}) {
    std::filesystem::remove(middle + ext);
    if (replaced) {
      for (const auto& e : std::filesystem::directory_iterator(scratch.path())) {
        if (e.path().extension() == ext) std::filesystem::copy_file(e.path(), middle + ext);
      }
    }
  }
  // Each answer old or new; done once every answer is new.
  bool settled = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!settled && std::chrono::steady_clock::now() < until) {
    const Answers a = ask(at);
    settled = true;
    for (size_t i = 0; i < at.size(); ++i) {
      const auto check = [&](const auto& got, const auto& old, const auto& now, const char* what) {
        EXPECT_TRUE(got == old || got == now) << what << " at " << at[i];
        settled = settled && got == now;
      };
      check(a.source[i], before.source[i], after.source[i], "source frame");
      check(a.file[i], before.file[i], after.file[i], "file frame");
      // The walks are checked once settled: the index's refresh may land
      // in the middle of one, which is the walks' own tests' concern.
      settled = settled && a.next[i] == after.next[i] && a.previous[i] == after.previous[i];
    }
    if (::testing::Test::HasFailure()) return;
    if (!settled) platform::runEventLoopUntil([] { return false; }, std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(settled);
  const Answers last = ask(at);
  EXPECT_EQ(last.source, after.source);
  EXPECT_EQ(last.file, after.file);
  EXPECT_EQ(last.next, after.next);
  EXPECT_EQ(last.previous, after.previous);
}

INSTANTIATE_TEST_SUITE_P(Files, ChangedByHand, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "Replaced" : "Removed");
});

}  // namespace
}  // namespace varnel
