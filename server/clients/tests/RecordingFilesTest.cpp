// Recording files over the protocol ("0015", "0017", "0019", "0021") against
// recordings that the server itself made from a fake camera, through real
// sockets.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "common/ByteStrings.h"
#include "common/CorpConfigFormat.h"
#include "common/Rights.h"
#include "rewindle/Rewindle.h"
#include "server/clients/tests/ClientTestSupport.h"
#include "server/service/tests/InProcessServer.h"
#include "server/storage/tests/StorageFixtures.h"

namespace varnel::testing {
namespace {

constexpr int32_t kFullRights = kRightArchive | kRightCleanup | kRightPlayback;

struct FileRec {
  int32_t binLength, startDate, startTime, endDate, endTime;
  std::string name;
  friend bool operator==(const FileRec&, const FileRec&) = default;
  friend std::ostream& operator<<(std::ostream& o, const FileRec& r) {
    return o << "{" << r.name << " bin " << r.binLength << ", " << r.startDate << " " << r.startTime << " - "
             << r.endDate << " " << r.endTime << "}";
  }
};

FileRec decode(const std::string& v) {
  return {le32(v, 0), le32(v, 4), le32(v, 8), le32(v, 12), le32(v, 16), v.substr(20)};
}

// What the files on disk say, read independently of the server.
FileRec reference(const std::string& base) {
  const Recording r(base);
  FileRec f{-1, 0, 0, 0, 0, std::filesystem::path(base).filename().string()};
  std::error_code ec;
  const auto bin = std::filesystem::file_size(base + ".bin", ec);
  if (!ec) f.binLength = static_cast<int32_t>(bin);
  if (!r.id2.empty() && r.id2.size() % 28 == 0) {
    f.startDate = r.segment(0).startDate;
    f.startTime = r.segment(0).startTime;
    f.endDate = r.segment(r.segmentCount() - 1).endDate;
    f.endTime = r.segment(r.segmentCount() - 1).endTime;
  }
  return f;
}

class RecordingFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cam.start(0));
    // About 500 KB a second into 1 MB recordings: a new one every two
    // seconds, so every recording meets the once-a-second index feed.
    serveImages(cam, makeImages(16, 20000), true, 40);
    server.home.addCamera("Cam1", cam.port(), 1);
    server.home.set("Src\\Cam1", "FileLimitValue", "1");
    archive = server.home.path() + "/Arch/";
    server.home.set("", "ArchPath", archive);
    CorpConfig c;
    c.CorpUsers.push_back({"full", HashPassword("pw"), kFullRights, {}});
    c.CorpUsers.push_back({"archiver", HashPassword("pw"), kRightArchive, {}});
    c.CorpUsers.push_back({"deleter", HashPassword("pw"), kRightCleanup, {}});
    c.CorpUsers.push_back({"viewer", HashPassword("pw"), kRightPlayback, {}});
    std::ofstream(server.home.file("CorpData.vgf"), std::ios::binary) << SerializeCorpConfig(c, 0).value();
    server.start();
    ASSERT_TRUE(waitFor([&] { return server.home.recordings("Cam1").size() >= 4; }));
    // Stop the camera and let the queued frames reach the files.
    cam.stop();
    ASSERT_TRUE(waitFor([&] { return engine().GetBufferedFrameCount() == 0; }));
    ASSERT_TRUE(waitFor([&] { return form().serviceTickCount() >= 2; }));
  }

  MainForm& form() { return *server.form; }
  Flowrec& engine() { return form().flowrec()[1]; }
  std::string folder() { return server.home.dataFolder("Cam1") + "/"; }
  std::string working() { return engine().FileName(); }
  std::shared_ptr<VarnelDB> index() { return form().srcDB().entry(form().srcDB().FindSrcDB(1)); }
  bool listed(const std::string& base) { return index()->FindFileIndex(base) >= 1; }
  // Finished recordings, oldest first.
  std::vector<std::string> finished() {
    std::vector<std::string> bases;
    for (const auto& b : server.home.recordings("Cam1"))
      if (std::filesystem::path(b).filename() != working())
        bases.push_back(folder() + std::filesystem::path(b).filename().string());
    return bases;
  }

  std::unique_ptr<RawClient> client(const std::string& user) {
    auto c = std::make_unique<RawClient>(form().connections().listeningPort());
    EXPECT_EQ(loginAs(*c, user, HashPassword("pw")), 1) << user;
    return c;
  }
  static bool ask(RawClient& c, const ParamMessage& request, ParamMessage& reply) {
    return c.send(request) && c.next(reply);
  }
  static std::vector<FileRec> records(const ParamMessage& m) {
    std::vector<FileRec> out;
    const int16_t n = CharsToInteger(m.GetField(5, ""));
    for (int16_t i = 0; i < n; ++i) out.push_back(decode(m.GetField(100 + i, "")));
    return out;
  }
  std::vector<FileRec> engineFiles(RawClient& c, bool include) {
    ParamMessage m, reply;
    m.SetField(1, "0015");
    if (include) m.SetField(4, std::string(1, '\x01'));
    m.SetField(5, IntegerToChars(1));
    EXPECT_TRUE(ask(c, m, reply));
    EXPECT_EQ(reply.GetField(1, ""), "0016");
    EXPECT_EQ(reply.GetField(2, ""), "Cam1");
    return records(reply);
  }
  // "0021": (result code, text).
  std::pair<int, std::string> fileFunction(RawClient& c, const std::string& code, int function) {
    ParamMessage m, reply;
    m.SetField(1, "0021");
    m.SetField(2, code);
    m.SetField(4, std::string(1, static_cast<char>(function)));
    if (!ask(c, m, reply) || reply.GetField(1, "") != "0022") return {-1, ""};
    return {static_cast<uint8_t>(reply.GetField(4, "?")[0]), reply.GetField(2, "")};
  }
  static std::string name(const std::string& base) { return std::filesystem::path(base).filename().string(); }

  FileUtils fileUtils;
  tools::FakeCamera cam;
  InProcessServer server;
  std::string archive;
};

TEST_F(RecordingFilesTest, ListingsGiveNamesLengthsAndTimesAndTheWorkingFileOnlyOnRequest) {
  // Start-up: the recording drive is in the volume table, and having no
  // reserve it is reported (the windowed program leaves it unmaintained).
  const std::string drive = fileUtils.GetPathDrive(folder());
  const int16_t v = form().volumes().FindVolume(drive);
  ASSERT_GE(v, 1);
  EXPECT_EQ(form().volumes().record(v).ReserveMB, 0);
  EXPECT_EQ(form().labelCaption(), drive + " kettal puudub 'cleanup' seadistus!!");
  EXPECT_TRUE(server.home.logHas("Volume cleanup initialized."));

  auto c = client("viewer");
  std::vector<FileRec> expected;
  for (const auto& base : finished()) expected.push_back(reference(base));
  ASSERT_GE(expected.size(), 3u);
  EXPECT_EQ(engineFiles(*c, false), expected);

  const std::vector<FileRec> all = engineFiles(*c, true);
  ASSERT_EQ(all.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<FileRec>(all.begin(), all.end() - 1), expected);
  EXPECT_EQ(all.back().name, working());
  EXPECT_GT(all.back().startDate, 20200101);

  // A source id that no running engine has: closed without a reply.
  ParamMessage m;
  m.SetField(1, "0015");
  m.SetField(5, IntegerToChars(77));
  ASSERT_TRUE(c->send(m));
  EXPECT_TRUE(c->waitClosed());
  EXPECT_TRUE(server.home.logContains(") - Invalid NGNID:77"));
}

TEST_F(RecordingFilesTest, ArchiveMovesTheThreeFilesUnderTheSourcesNameAndTheIndexLetsGo) {
  auto c = client("archiver");
  const std::string base = finished().front();
  const FileRec before = reference(base);
  const Recording bytes(base);

  EXPECT_EQ(fileFunction(*c, "SRC\\Cam1\\" + name(base), 0), std::make_pair(0, std::string("OK")));
  const std::string moved = archive + "Cam1/" + name(base);
  EXPECT_FALSE(recordingOnDisk(base));
  const Recording after(moved);
  EXPECT_EQ(after.bin, bytes.bin);
  EXPECT_EQ(after.idx, bytes.idx);
  EXPECT_EQ(after.id2, bytes.id2);
  EXPECT_FALSE(listed(base));
  EXPECT_TRUE(server.home.logHas("User archieve: " + base));
  EXPECT_EQ(form().fileCodes().ResolveFileCode("ARC\\Cam1\\" + name(base)), moved);

  // The archive: folders (dot folders left out), and the recording listed
  // with the figures it had in the source's folder.
  std::filesystem::create_directories(archive + ".trash");
  std::filesystem::create_directories(archive + "Other");
  ParamMessage m, reply;
  m.SetField(1, "0017");
  ASSERT_TRUE(ask(*c, m, reply));
  EXPECT_EQ(reply.GetField(1, ""), "0018");
  ASSERT_EQ(CharsToInteger(reply.GetField(5, "")), 2);
  EXPECT_EQ(reply.GetField(100, ""), "Cam1");
  EXPECT_EQ(reply.GetField(101, ""), "Other");
  for (const auto& [folderName, count] : std::vector<std::pair<std::string, int>>{
           {"Cam1", 1}, {"", 0}, {"..", 0}, {"Cam1/..", 0}, {"a:b", 0}, {"Missing", 0}}) {
    SCOPED_TRACE(folderName);
    ParamMessage q, r;
    q.SetField(1, "0019");
    q.SetField(2, folderName);
    ASSERT_TRUE(ask(*c, q, r));
    EXPECT_EQ(r.GetField(1, ""), "0020");
    EXPECT_EQ(r.GetField(2, ""), folderName);
    const auto recs = records(r);
    ASSERT_EQ(static_cast<int>(recs.size()), count);
    if (count == 1) {
      EXPECT_EQ(recs[0], before);
    }
  }

  // Played back from the archive as a file track: the same frames.
  VarnelDB track;
  ASSERT_EQ(track.Open(10001, moved, -1, 0), 1);
  EXPECT_GE(track.GetBlockCount(), 1);
  EXPECT_EQ(track.GetFileName(1), moved);
  EXPECT_EQ(Recording(moved).frame(0), bytes.frame(0));

  // Archiving an archived recording is no file code; no cleanup right: closed.
  EXPECT_EQ(fileFunction(*c, "ARC\\Cam1\\" + name(base), 0), std::make_pair(1, std::string("Invalid file code")));
  ParamMessage del;
  del.SetField(1, "0021");
  del.SetField(2, "ARC\\Cam1\\" + name(base));
  del.SetField(4, std::string(1, '\x01'));
  ASSERT_TRUE(c->send(del));
  EXPECT_TRUE(c->waitClosed());
  EXPECT_TRUE(server.home.logContains(") - ProcessFileFunctionRequest has no cleanup rights"));
  EXPECT_TRUE(recordingOnDisk(moved));
}

TEST_F(RecordingFilesTest, DeleteRemovesTheFilesAndRefusalsCarryTheirCodes) {
  auto c = client("full");
  const std::vector<std::string> done = finished();
  ASSERT_GE(done.size(), 3u);
  const std::string w = "SRC\\Cam1\\" + working();
  for (int function : {0, 1})
    EXPECT_EQ(fileFunction(*c, w, function), std::make_pair(4, std::string("Cannot archieve working file.")));
  // A recording handed to the engine for reuse counts as its own.
  engine().SetRecycleFile(done[1]);
  for (int function : {0, 1})
    EXPECT_EQ(fileFunction(*c, "SRC\\Cam1\\" + name(done[1]), function),
              std::make_pair(4, std::string("Cannot archieve working file.")));
  engine().SetRecycleFile("");

  EXPECT_EQ(fileFunction(*c, "src\\Cam1\\" + name(done[0]), 1), std::make_pair(0, std::string("OK")));
  EXPECT_FALSE(recordingOnDisk(done[0]));
  EXPECT_FALSE(listed(done[0]));
  EXPECT_TRUE(server.home.logHas("User deleting: " + done[0]));
  EXPECT_EQ(fileFunction(*c, "SRC\\Cam1\\" + name(done[0]), 1),
            std::make_pair(7, std::string("Cannot find corresponding SrcDB file index.")));

  // Files missing from the folder: archiving says which, the index keeps it.
  std::filesystem::remove(done[1] + ".bin");
  EXPECT_EQ(fileFunction(*c, "SRC\\Cam1\\" + name(done[1]), 0), std::make_pair(5, "File " + done[1] + " not found."));
  EXPECT_TRUE(listed(done[1]));

  // An archived recording is deleted even when nothing of it is left.
  EXPECT_EQ(fileFunction(*c, "ARC\\Cam1\\200101000000", 1), std::make_pair(0, std::string("OK")));
  EXPECT_EQ(fileFunction(*c, "SRC\\Cam1\\" + name(done[2]), 2),
            std::make_pair(2, std::string("Invalid function code")));
  for (const std::string& code :
       std::vector<std::string>{"SRC\\cam1\\" + name(done[2]), "SRC\\Cam1\\..", "SRC\\Cam1\\a\\b", "ARC\\..\\x",
                                "XYZ\\Cam1\\" + name(done[2]), "SRC\\Cam1", std::string()}) {
    SCOPED_TRACE(code);
    for (int function : {0, 1, 2})
      EXPECT_EQ(fileFunction(*c, code, function), std::make_pair(1, std::string("Invalid file code")));
  }
  EXPECT_TRUE(recordingOnDisk(done[2]));
  EXPECT_TRUE(listed(done[2]));
  EXPECT_TRUE(recordingOnDisk(folder() + working()));

  // A source whose index object is missing (its loading stopped early).
  form().srcDB().set(form().srcDB().FindSrcDB(1), nullptr);
  for (int function : {0, 1})
    EXPECT_EQ(fileFunction(*c, "SRC\\Cam1\\" + name(done[2]), function),
              std::make_pair(6, std::string("Can not find cooresponding VarnelDB object.")));
  EXPECT_TRUE(recordingOnDisk(done[2]));
}

// A recording deleted from the middle of the source's index: playback over
// the source's index object finds the frames on either side of its time by
// their own stamps and walks from one to the other without a read error.
TEST_F(RecordingFilesTest, PlaybackPassesOverARecordingDeletedFromTheMiddle) {
  auto c = client("full");
  const std::vector<std::string> done = finished();
  ASSERT_GE(done.size(), 3u);
  // The frames of a recording, from its files, up to the last record that the
  // index has been told of (the feed learns the end of a recording only when
  // the engine feeds a segment of the next one).
  const auto frames = [&](const std::string& base) {
    const Recording r(base);
    const int32_t id = index()->FindFileIndex(base);
    int32_t known = -1;
    for (int32_t b = 1; b <= index()->GetBlockCount(); ++b)
      if (index()->GetFileBlock(b).fileId == id) known = index()->GetFileBlock(b).lastRecord;
    std::vector<IdxRec> out;
    for (int32_t i = 0; i <= std::min(r.lastFrame(), known); ++i)
      if (r.record(static_cast<size_t>(i)).pos >= 1) out.push_back(r.record(static_cast<size_t>(i)));
    return out;
  };
  const std::vector<IdxRec> before = frames(done[0]);
  const std::vector<IdxRec> lost = frames(done[1]);
  const std::vector<IdxRec> after = frames(done[2]);
  ASSERT_FALSE(before.empty());
  ASSERT_GE(lost.size(), 2u);
  ASSERT_FALSE(after.empty());
  const Recording beforeBytes(done[0]);
  const IdxRec& lastBefore = before.back();

  EXPECT_EQ(fileFunction(*c, "SRC\\Cam1\\" + name(done[1]), 1), std::make_pair(0, std::string("OK")));
  EXPECT_FALSE(recordingOnDisk(done[1]));
  EXPECT_TRUE(listed(done[0]));
  EXPECT_TRUE(listed(done[2]));

  Rewindle playback;
  std::vector<std::string> errors;
  playback.DebugEvent = [&](uint8_t level, const std::string& text) {
    if (level >= 10) errors.push_back(text);
  };
  playback.InitEngine(1, "p");
  ASSERT_TRUE(playback.Connect(index()));

  // A frame inside the deleted recording's time: the last one before it.
  for (const IdxRec& at : {lost.front(), lost[lost.size() / 2], lost.back()}) {
    SCOPED_TRACE(at);
    int32_t reference = -1;
    std::string data;
    uint8_t type = 0;
    playback.GetTimeFrameData(at.date, at.time, reference, data, type);
    EXPECT_EQ(reference, lastBefore.pos);
    EXPECT_EQ(type, lastBefore.type);
    EXPECT_TRUE(data ==
                beforeBytes.bin.substr(static_cast<size_t>(lastBefore.pos - 1), static_cast<size_t>(lastBefore.len)));
  }
  // Frames on either side are still found by their own stamps.
  for (const IdxRec& at : {before.front(), lastBefore, after.front(), after.back()}) {
    SCOPED_TRACE(at);
    int32_t reference = -1;
    std::string data;
    uint8_t type = 0;
    playback.GetTimeFrameData(at.date, at.time, reference, data, type);
    EXPECT_EQ(reference, at.pos);
  }
  // Next and previous frame step from one side to the other.
  int32_t rd = 0, rt = 0;
  ASSERT_EQ(playback.SearchNextFrame(lastBefore.date, lastBefore.time, after.back().date, after.back().time, 2, rd, rt,
                                     false),
            0);
  EXPECT_EQ(std::make_pair(rd, rt), std::make_pair(after.front().date, after.front().time));
  ASSERT_EQ(playback.SearchNextFrame(lost.front().date, lost.front().time, after.back().date, after.back().time, 2, rd,
                                     rt, false),
            0);
  EXPECT_EQ(std::make_pair(rd, rt), std::make_pair(after.front().date, after.front().time));
  ASSERT_EQ(playback.SearchPreviousFrame(after.front().date, after.front().time, before.front().date,
                                         before.front().time, 3, rd, rt, false),
            0);
  EXPECT_EQ(std::make_pair(rd, rt), std::make_pair(lastBefore.date, lastBefore.time));

  // A text search and a text count across it run to the end of the range.
  std::vector<std::tuple<int, int, int32_t, int32_t, std::vector<int32_t>>> completes;
  playback.SearchComplete = [&](uint8_t type, int16_t code, int32_t date, int32_t time, bool,
                                const std::vector<int32_t>& counts) {
    completes.emplace_back(type, code, date, time, counts);
  };
  playback.SearchText(before.front().date, before.front().time, after.back().date, after.back().time, false,
                      "no such text", false);
  playback.BigFunctionTimer_Timer();
  playback.CountText(before.front().date, before.front().time, after.back().date, after.back().time, false, {"", "x"});
  playback.BigFunctionTimer_Timer();
  ASSERT_EQ(completes.size(), 2u);
  EXPECT_EQ(completes[0], std::make_tuple(1, 0, -1, -1, std::vector<int32_t>{0}));
  EXPECT_EQ(completes[1], std::make_tuple(3, 0, -1, -1, std::vector<int32_t>{0, 0}));

  // Graphs over the deleted recording's inner time: nothing recorded there.
  std::vector<uint8_t> mx, mn, mid;
  const IdxRec& inner = lost[lost.size() / 2];
  ASSERT_EQ(playback.BuildMotionGraphData(lost.front().date, lost.front().time, inner.date, inner.time, 4, mx, mn, mid),
            0);
  EXPECT_EQ(std::vector<uint8_t>(mx.begin() + 2, mx.end()), std::vector<uint8_t>(3, 255));
  ASSERT_EQ(playback.BuildDataGraphData(lost.front().date, lost.front().time, inner.date, inner.time, 4, mx, mn, mid),
            0);
  EXPECT_EQ(std::vector<uint8_t>(mx.begin() + 1, mx.end()), std::vector<uint8_t>(4, 255));
  EXPECT_EQ(errors, std::vector<std::string>{});
}

TEST_F(RecordingFilesTest, FailuresMoveBackReportAndKeepTheRecordingKnown) {
  auto files = std::make_shared<FaultyStorageFiles>(fileUtils);
  form().setStorageFiles(files);
  auto c = client("full");
  const std::vector<std::string> done = finished();
  ASSERT_GE(done.size(), 3u);
  const Recording original(done[0]);

  // The last of the three moves fails: the first two come back.
  files->failMove.insert(done[0] + ".bin");
  EXPECT_EQ(fileFunction(*c, "SRC\\Cam1\\" + name(done[0]), 0), std::make_pair(100, std::string("Input/output error")));
  const Recording back(done[0]);
  EXPECT_EQ(back.bin, original.bin);
  EXPECT_EQ(back.idx, original.idx);
  EXPECT_EQ(back.id2, original.id2);
  EXPECT_FALSE(recordingOnDisk(archive + "Cam1/" + name(done[0])));
  EXPECT_TRUE(listed(done[0]));
  EXPECT_TRUE(server.home.logHas("ERROR: ArcDelFile error: Number=5, Description=Input/output error"));
  files->failMove.clear();

  // A destination already taken: nothing moves.
  std::filesystem::create_directories(archive + "Cam1");
  ScratchFolder::write(archive + "Cam1/" + name(done[0]) + ".id2", "someone else's");
  const auto taken = fileFunction(*c, "SRC\\Cam1\\" + name(done[0]), 0);
  EXPECT_EQ(taken.first, 100);
  EXPECT_EQ(taken.second, "File exists: " + archive + "Cam1/" + name(done[0]) + ".id2");
  EXPECT_EQ(Recording(done[0]).bin, original.bin);
  EXPECT_FALSE(ScratchFolder::exists(archive + "Cam1/" + name(done[0]) + ".idx"));
  EXPECT_TRUE(listed(done[0]));

  // An unlink that fails is reported and the recording stays known.
  files->failRemove.insert(done[1] + ".id2");
  EXPECT_EQ(fileFunction(*c, "SRC\\Cam1\\" + name(done[1]), 1), std::make_pair(100, std::string("Permission denied")));
  EXPECT_TRUE(ScratchFolder::exists(done[1] + ".id2"));
  EXPECT_TRUE(listed(done[1]));
  files->failRemove.clear();
  EXPECT_EQ(fileFunction(*c, "SRC\\Cam1\\" + name(done[1]), 1), std::make_pair(0, std::string("OK")));
  EXPECT_FALSE(recordingOnDisk(done[1]));
  EXPECT_FALSE(listed(done[1]));

  // One recording that cannot be read is left out of the listing, not all.
  files->failRead.insert(done[2] + ".id2");
  std::vector<std::string> names;
  for (const auto& r : engineFiles(*c, false)) names.push_back(r.name);
  std::vector<std::string> expected;
  for (const auto& base : finished())
    if (base != done[2]) expected.push_back(name(base));
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(server.home.logHas("Error: 5 - Input/output error, at GetDirFileInfo."));
}

TEST_F(RecordingFilesTest, EachRequestNeedsALoginAndEachFunctionItsRight) {
  struct Case {
    std::string code;
    std::string handler;
  };
  for (const Case& k : {Case{"0015", "ProcessEngineFilesRequest"}, Case{"0017", "ProcessArchieveStructureRequest"},
                        Case{"0019", "ProcessArchieveFilesRequest"}, Case{"0021", "ProcessFileFunctionRequest"}}) {
    SCOPED_TRACE(k.code);
    RawClient c(form().connections().listeningPort());
    ASSERT_TRUE(c.send("0010"));
    ParamMessage key;
    ASSERT_TRUE(c.next(key));
    ASSERT_TRUE(c.send(k.code));
    EXPECT_TRUE(c.waitClosed());
    EXPECT_TRUE(server.home.logContains(") - " + k.handler + " at invalid state = 11"));
  }
  const std::string code = "SRC\\Cam1\\" + name(finished().front());
  for (const auto& [user, function, ending] :
       std::vector<std::tuple<std::string, int, std::string>>{{"viewer", 0, "archieve"},
                                                              {"deleter", 0, "archieve"},
                                                              {"viewer", 1, "cleanup"},
                                                              {"archiver", 1, "cleanup"}}) {
    SCOPED_TRACE(user + " " + std::to_string(function));
    auto c = client(user);
    // An unknown function needs no right.
    EXPECT_EQ(fileFunction(*c, code, 2), std::make_pair(2, std::string("Invalid function code")));
    ParamMessage m;
    m.SetField(1, "0021");
    m.SetField(2, code);
    m.SetField(4, std::string(1, static_cast<char>(function)));
    ASSERT_TRUE(c->send(m));
    EXPECT_TRUE(c->waitClosed());
    ParamMessage none;
    EXPECT_FALSE(c->next(none, 50ms));
    EXPECT_TRUE(server.home.logContains(") - ProcessFileFunctionRequest has no " + ending + " rights"));
  }
  EXPECT_TRUE(recordingOnDisk(finished().front()));
}

}  // namespace
}  // namespace varnel::testing
