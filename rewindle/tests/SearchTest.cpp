#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <tuple>

#include "platform/EventLoop.h"
#include "rewindle/Rewindle.h"
#include "rewindle/tests/PlaybackFixture.h"

namespace varnel {
namespace {

using namespace testing;

// --- brute-force references, from the rules and the files alone ---

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

int literalCount(std::string text, std::string literal, bool cs) {
  if (!cs) {
    text = upper(text);
    literal = upper(literal);
  }
  int n = 0;
  for (size_t at = text.find(literal); at != std::string::npos; at = text.find(literal, at + literal.size())) ++n;
  return n;
}

struct Entry {
  std::string text;
  bool dated = false;
  double day = 0, seconds = 0;
};

std::vector<Entry> entriesOf(const RefFrame& f) {
  const std::string data = f.data();
  std::vector<Entry> out;
  if (f.type == 7) {
    size_t pos = 0;
    bool ok = true;
    while (data.size() - pos >= 4) {
      const int32_t len = rd32(data, pos);
      if (len <= 15 || static_cast<size_t>(len) > data.size() - pos - 4) {
        ok = false;
        break;
      }
      Entry e;
      std::memcpy(&e.day, data.data() + pos + 4, 8);
      std::memcpy(&e.seconds, data.data() + pos + 12, 8);
      e.text = data.substr(pos + 20, static_cast<size_t>(len) - 16);
      e.dated = true;
      out.push_back(e);
      pos += 4 + static_cast<size_t>(len);
    }
    if (ok) return out;
    out.clear();
  }
  out.push_back({data});
  return out;
}

struct Found {
  int32_t date = -1, time = -1;
  int index = -1;
};

int32_t packDate(double day) {
  // 41321 is 16 February 2013; the fixture's entries lie on that day or the next.
  return day == kDay ? kDate : kNextDate;
}

Found referenceTextSearch(const Reference& ref, int32_t sd, int32_t st, int32_t ed, int32_t et,
                          const std::string& literal, bool cs) {
  const bool backward = sd > ed || (sd == ed && st > et);
  const int located = ref.atOrBefore(sd, st);
  const auto& frames = ref.frames;
  const auto examine = [&](int i) -> std::optional<Found> {
    const RefFrame& f = frames[static_cast<size_t>(i)];
    for (const Entry& e : entriesOf(f)) {
      if (literalCount(e.text, literal, cs) > 0) {
        return e.dated ? Found{packDate(e.day), packTime(e.seconds), i} : Found{f.date, f.time, i};
      }
    }
    return std::nullopt;
  };
  if (!backward) {
    for (int i = located + 1; i < static_cast<int>(frames.size()); ++i) {
      const RefFrame& f = frames[static_cast<size_t>(i)];
      if (f.type != 2 && f.type != 7) continue;
      if (f.laterThan(ed, et)) return {};
      if (!f.earlierThan(sd, st)) {
        if (auto hit = examine(i)) return *hit;
      }
    }
  } else {
    for (int i = located - 1; i >= 0; --i) {  // no buffered frame: the located one is passed over
      const RefFrame& f = frames[static_cast<size_t>(i)];
      if (f.type != 2 && f.type != 7) continue;
      if (f.earlierThan(ed, et)) return {};
      if (!f.laterThan(sd, st)) {
        if (auto hit = examine(i)) return *hit;
      }
    }
  }
  return {};
}

class SearchTest : public ::testing::Test {
 protected:
  SearchTest() : rec(sourceRecording()) {
    db = rec.open();
    log.attach(control);
    control.InitEngine(1, "t");
    control.Connect(db);
  }
  // Runs the queued job now (the timer tick, called directly).
  const EventLog::Complete& runJob() {
    const size_t before = log.completes.size();
    control.BigFunctionTimer_Timer();
    EXPECT_EQ(log.completes.size(), before + 1);
    return log.completes.back();
  }

  const SourceRecording& rec;
  std::shared_ptr<VarnelDB> db;
  Rewindle control;
  EventLog log;
};

TEST_F(SearchTest, TextSearchEqualsBruteForce) {
  const auto& frames = rec.ref->frames;
  const RefFrame& textFrame = frames[13];  // a text record: the start exactly on it
  ASSERT_EQ(textFrame.type, 2);
  struct Case {
    int32_t sd, st, ed, et;
    std::string filter;
    bool cs;
    std::string sameAs = "";  // a literal that finds the same texts as the filter
  };
  const std::vector<Case> cases = {
      {kDate, 100000000, kNextDate, 235959999, "Total 12.50", false},
      {kDate, 100000000, kNextDate, 235959999, "TOTAL 12.50", true},  // not found
      {kDate, 100010000, kNextDate, 235959999, "void", false},
      {kDate, 100000000, kNextDate, 235959999, "alarm Total 42", true},     // third entry of an event list
      {kDate, 100000000, kNextDate, 235959999, "badge", false},             // second entry
      {textFrame.date, textFrame.time, kNextDate, 0, "RECEIPT 13 ", true},  // located: skipped
      {textFrame.date, textFrame.time - 1, kNextDate, 0, "RECEIPT 13 ", true},
      {kDate - 1, 0, kNextDate, 0, "RECEIPT 3 ", true},                     // before every recording
      {kDate, 101000000, kNextDate, 235959999, "BIGNEEDLE", true},          // a frame over 1 MB, forward
      {kDate, 100000000, kDate, 100100000, "late", false},                  // ends at the range
      {kDate, 101500000, kNextDate, 235959999, "night RECEIPT 9 ", false},  // across the gap and files
      {kNextDate, 235959999, kDate, 100000000, "BIGNEEDLE", true},          // backward over the big frame
      {kNextDate, 235959999, kDate, 100000000, "RECEIPT 1493", false},
      {kNextDate, 1000, kDate, 100000000, "door open 1486", true},
      {kDate, 101500000, kDate, 100000000, "RECEIPT 1", false},
      {kDate, 101500000, kDate, 101400000, "RECEIPT 3 ", false},  // backward, end reached
      {kNextDate, 235959999, kDate, 0, "nothing like this", false},
      {kNextDate, 235959999, kNextDate + 1, 0, "RECEIPT", false},              // forward from after everything
      {kDate - 1, 0, kDate - 2, 0, "RECEIPT", false},                          // backward from before everything
      {kDate, 100000000, kNextDate, 0, "<I,2,2>.50 EUR", false, "12.50 EUR"},  // with an element
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter + " from " + std::to_string(c.sd) + " " + std::to_string(c.st));
    const Found expect =
        referenceTextSearch(*rec.ref, c.sd, c.st, c.ed, c.et, c.sameAs.empty() ? c.filter : c.sameAs, c.cs);
    control.SearchText(c.sd, c.st, c.ed, c.et, c.cs, c.filter, false);
    const auto& done = runJob();
    EXPECT_EQ(done.type, 1);
    EXPECT_EQ(done.code, 0);
    EXPECT_EQ(done.date, expect.date);
    EXPECT_EQ(done.time, expect.time);
    EXPECT_EQ(done.counts, std::vector<int32_t>{0});
    EXPECT_EQ(control.busyKind(), 0);
  }
  EXPECT_EQ(log.debug.size(), 1u);  // "Initialized." and no error
}

// Text frames lie back to back in the data file, and a lone literal is
// searched over many of them at once: a literal that runs across two
// frames, or stands in a picture frame, is no hit.
TEST(TextSearchAcrossFramesTest, OnlyAWholeOccurrenceInOneTextFrameIsAHit) {
  TempFolder folder;
  RecordingBuilder b(folder.path());
  b.newFile(kDay, 3600);
  const std::vector<std::pair<uint8_t, std::string>> frames = {
      {2, "start"}, {2, "xx NEE"}, {2, "DLE xx"},          {1, "NEEDLE in a picture"},
      {2, "nee"},   {2, "dle"},    {2, "the needle here"}, {2, "NEEDLE"}};
  for (size_t i = 0; i < frames.size(); ++i)
    b.add(frames[i].first, frames[i].second, kDay, 3601 + static_cast<double>(i));
  b.finish();
  auto db = std::make_shared<VarnelDB>();
  db->Open(1, folder.path(), 0, -1);
  Rewindle control;
  EventLog log;
  log.attach(control);
  control.InitEngine(1, "a");
  control.Connect(db);
  const auto search = [&](const std::string& filter, bool caseSensitive) {
    control.SearchText(kDate, 0, kDate, 235959999, caseSensitive, filter, false);
    control.BigFunctionTimer_Timer();
    return log.completes.back().time;
  };
  EXPECT_EQ(search("needle", false), 10007000);  // "the needle here"
  EXPECT_EQ(search("NEEDLE", true), 10008000);
  EXPECT_EQ(search("E DL", false), -1);
  EXPECT_EQ(search("XX", false), 10002000);
}

TEST_F(SearchTest, TextSearchLoadsTheHit) {
  control.SearchText(kDate, 101000000, kNextDate, 0, true, "BIGNEEDLE", true);
  const auto done = runJob();
  ASSERT_EQ(done.date, kDate);
  EXPECT_TRUE(done.doLoad);
  const int i = rec.ref->atOrBefore(done.date, done.time);
  const RefFrame& f = rec.ref->frames[static_cast<size_t>(i)];
  uint8_t type = 0, motion = 9;
  std::string data;
  EXPECT_EQ(control.GetData(type, data, motion), f.record);
  EXPECT_EQ(type, 2);
  EXPECT_EQ(motion, 0);
  EXPECT_EQ(data.size(), 1200010u);
  EXPECT_TRUE(data == f.data());
  int32_t d = 0, t = 0;
  control.GetCurrentFrameDateTime(d, t);
  EXPECT_EQ(t, f.time);
}

TEST_F(SearchTest, InvalidFilterEndsAsNotFound) {
  control.SearchText(kDate, 0, kNextDate, 0, true, "<X,1,2>", true);
  const auto done = runJob();
  EXPECT_EQ(std::vector<int>({done.code, done.date, done.time}), std::vector<int>({0, -1, -1}));
}

TEST_F(SearchTest, CountEqualsBruteForce) {
  const std::vector<std::string> filters = {"Total", "Total", "total", "eur", "Total", "<bad", "n", ""};
  struct Case {
    int32_t sd, st, ed, et;
    bool cs;
  };
  const RefFrame& f13 = rec.ref->frames[13];
  for (const Case& c :
       {Case{kDate, 0, kNextDate, 235959999, false}, Case{kDate, 0, kNextDate, 235959999, true},
        Case{f13.date, f13.time, kDate, 100200000, true}, Case{kDate, 235959000, kNextDate, 30000, false}}) {
    std::vector<int32_t> expect(filters.size(), 0);
    for (const RefFrame& f : rec.ref->frames) {
      if (f.type != 2 && f.type != 7) continue;
      if (f.laterThan(c.ed, c.et)) break;
      if (f.earlierThan(c.sd, c.st)) continue;
      const std::string data = f.data();
      for (size_t i = 1; i < filters.size(); ++i) {
        if (filters[i].empty() || filters[i][0] == '<') continue;
        expect[i] += literalCount(data, filters[i], c.cs);
      }
    }
    control.CountText(c.sd, c.st, c.ed, c.et, c.cs, filters);
    const auto done = runJob();
    EXPECT_EQ(done.type, 3);
    EXPECT_EQ(done.code, 0);
    EXPECT_EQ(done.counts, expect);
    EXPECT_GT(expect[1], 0);
  }
  control.CountText(kDate, 0, kNextDate, 0, false, {"only index 0"});
  EXPECT_EQ(runJob().counts, std::vector<int32_t>{0});
}

// Several megabytes of text frames, so that searches and counts go over
// many data windows: frames of every size (one over a window), texts that
// hold the literals across frame and window ends, pictures and event lists
// between them. Every search (both ways) and count equals the brute force.
TEST(WindowScanTest, SearchesAndCountsEqualBruteForceOverManyWindows) {
  TempFolder folder;
  {
    RecordingBuilder b(folder.path());
    std::mt19937 rng(11);
    const std::string pieces[] = {"ab", "AB", "a", "b", " ", "\r\n", "xyz", "Ab", "aBab", "q"};
    double t = 3600;
    for (int file = 0; file < 2; ++file) {
      b.newFile(kDay, t);
      for (int i = 0; i < 2600; ++i) {
        t += 0.5;
        if (i % 400 == 399) b.newSegment();
        std::string text;
        const size_t size = i == 1300 ? 1100000 : (rng() % 5 == 0 ? rng() % 6000 : rng() % 400);
        while (text.size() < size) text += pieces[rng() % std::size(pieces)];
        if (i % 11 == 4) {
          b.add(1, "ab zz a ab " + text.substr(0, 100), kDay, t);
        } else if (i % 13 == 6) {
          b.add(7, eventList({{t - 1, text.substr(0, 200)}, {t, "zz a" + text.substr(0, 30)}}, kDay), kDay, t);
        } else {
          b.add(2, text, kDay, t);
        }
      }
    }
  }
  const Reference ref(folder.path());
  ASSERT_GT(ref.frames.size(), 5000u);
  auto db = std::make_shared<VarnelDB>();
  db->Open(1, folder.path(), 0, -1);
  Rewindle control;
  EventLog log;
  log.attach(control);
  control.InitEngine(1, "w");
  control.Connect(db);

  const std::vector<std::string> literals = {"abab",   "zz a",         "xyzq",        "aBaBaB",
                                             "q\r\nq", "bAbAbAbAbAbA", "xyzxyzxyzxyz"};
  std::mt19937 rng(5);
  for (int round = 0; round < 24; ++round) {
    const RefFrame& from = ref.frames[rng() % ref.frames.size()];
    const RefFrame& to = ref.frames[rng() % ref.frames.size()];
    const std::string& literal = literals[static_cast<size_t>(round) % literals.size()];
    const bool cs = round % 3 != 0;
    SCOPED_TRACE(literal + (cs ? " cs " : " ci ") + std::to_string(from.time) + " " + std::to_string(to.time));
    // Searches from one frame to another, the way they lie.
    const Found expect = referenceTextSearch(ref, from.date, from.time - 1, to.date, to.time, literal, cs);
    control.SearchText(from.date, from.time - 1, to.date, to.time, cs, literal, false);
    control.BigFunctionTimer_Timer();
    ASSERT_EQ(log.completes.back().code, 0);
    EXPECT_EQ(log.completes.back().date, expect.date);
    EXPECT_EQ(log.completes.back().time, expect.time);
    // Counts of every literal over the same stretch (forward).
    const bool backward = from.laterThan(to.date, to.time);
    const RefFrame& lo = backward ? to : from;
    const RefFrame& hi = backward ? from : to;
    std::vector<std::string> filters = {""};
    filters.insert(filters.end(), literals.begin(), literals.end());
    std::vector<int32_t> counts(filters.size(), 0);
    for (const RefFrame& f : ref.frames) {
      if (f.type != 2 && f.type != 7) continue;
      if (f.laterThan(hi.date, hi.time)) break;
      if (f.earlierThan(lo.date, lo.time)) continue;
      for (size_t k = 1; k < filters.size(); ++k) counts[k] += literalCount(f.data(), filters[k], cs);
    }
    control.CountText(lo.date, lo.time, hi.date, hi.time, cs, filters);
    control.BigFunctionTimer_Timer();
    ASSERT_EQ(log.completes.back().code, 0);
    EXPECT_EQ(log.completes.back().counts, counts);
  }
  EXPECT_EQ(log.debug.size(), 1u);  // "Initialized." and no error
}

TEST_F(SearchTest, NextAndPreviousFrameEqualBruteForce) {
  const auto& frames = rec.ref->frames;
  std::vector<std::pair<int32_t, int32_t>> moments = {
      {kDate - 1, 0}, {kDate, 100500000}, {kNextDate, 0}, {kNextDate, 235959999}, {kDate, 120000000}};
  for (size_t i = 0; i < frames.size(); i += 53) moments.emplace_back(frames[i].date, frames[i].time);
  moments.emplace_back(frames[1499].date, frames[1499].time);  // the last of a block
  moments.emplace_back(frames[1500].date, frames[1500].time);  // the first of the next
  for (const auto& [d, t] : moments) {
    SCOPED_TRACE(std::to_string(d) + " " + std::to_string(t));
    const int located = rec.ref->atOrBefore(d, t);
    int32_t rd = 0, rt = 0;
    ASSERT_EQ(control.SearchNextFrame(d, t, kNextDate, 235959999, 2, rd, rt, false), 0);
    const size_t next = static_cast<size_t>(located + 1);
    if (next < frames.size()) {
      EXPECT_EQ(rd, frames[next].date);
      EXPECT_EQ(rt, frames[next].time);
    } else {
      EXPECT_EQ(rd, -1);
    }
    ASSERT_EQ(control.SearchPreviousFrame(d, t, kDate, 0, 3, rd, rt, false), 0);
    if (located >= 1) {
      EXPECT_EQ(rd, frames[static_cast<size_t>(located - 1)].date);
      EXPECT_EQ(rt, frames[static_cast<size_t>(located - 1)].time);
    } else {
      EXPECT_EQ(rd, -1);
    }
  }
  // The end bound: the next frame lies after it.
  int32_t rd = 0, rt = 0;
  control.SearchNextFrame(frames[5].date, frames[5].time, frames[5].date, frames[5].time + 1, 2, rd, rt, false);
  EXPECT_EQ(rd, -1);
  // With DoLoadFrame the hit becomes the loaded frame.
  control.SearchNextFrame(frames[700].date, frames[700].time, kNextDate, 0, 2, rd, rt, true);
  uint8_t type = 0, motion = 0;
  std::string data;
  EXPECT_EQ(control.GetData(type, data, motion), frames[701].record);
  EXPECT_EQ(motion, frames[701].motion);
  EXPECT_TRUE(data == frames[701].data());
}

TEST_F(SearchTest, BufferedFrameMakesTheLocatedRecordACandidateBackward) {
  const auto& frames = rec.ref->frames;
  db->SetBufferedFrame("b", 1, frames[100].date, frames[100].time);  // earlier than the start
  int32_t rd = 0, rt = 0;
  control.SearchPreviousFrame(frames[300].date, frames[300].time, kDate, 0, 3, rd, rt, false);
  EXPECT_EQ(rt, frames[300].time);
}

TEST_F(SearchTest, CancelBeforeTheJobIsLostCancelDuringItEndsIt) {
  control.SearchText(kDate, 0, kNextDate, 235959999, false, "no such text", false);
  control.CancelBigFunction();
  EXPECT_EQ(runJob().code, 0);

  control.SearchText(kDate, 0, kNextDate, 235959999, false, "no such text", false);
  platform::postEvent([this] { control.CancelBigFunction(); });
  const auto done = runJob();
  EXPECT_EQ(std::vector<int>({done.type, done.code, done.date, done.time}), std::vector<int>({1, -1, -1, -1}));
  EXPECT_EQ(control.busyKind(), 0);

  control.CountText(kDate, 0, kNextDate, 235959999, false, {"", "Total"});
  platform::postEvent([this] { control.CancelBigFunction(); });
  EXPECT_EQ(runJob().code, -1);

  // Events run at a walk's first step: a cancel waiting there ends even a
  // search that would find its frame at once.
  int32_t rd = 0, rt = 0;
  platform::postEvent([this] { control.CancelBigFunction(); });
  EXPECT_EQ(control.SearchNextFrame(kDate, 0, kNextDate, 235959999, 2, rd, rt, false), -1);
  EXPECT_EQ(rd, -1);
  EXPECT_EQ(control.busyKind(), 0);
  EXPECT_EQ(control.SearchNextFrame(kDate, 0, kNextDate, 235959999, 2, rd, rt, false), 0);
  EXPECT_NE(rd, -1);
}

TEST_F(SearchTest, ReleaseDuringAJobKeepsItsResultFromTheNextUser) {
  auto other = std::make_shared<VarnelDB>();
  control.SearchText(kDate, 0, kNextDate, 235959999, false, "BIGNEEDLE", true);
  platform::postEvent([&] {
    control.ReleaseNGN();
    control.InitEngine(2, "next user");
    control.Connect(other);
  });
  control.BigFunctionTimer_Timer();
  EXPECT_TRUE(log.completes.empty());
  EXPECT_EQ(control.GetNGNName(), "next user");
  EXPECT_EQ(control.loadedFileId(), -1);  // nothing of the old search was loaded
  EXPECT_EQ(control.busyKind(), 0);
}

// A new index connected while a job or graph runs ends it silently; the
// element is not left busy, so the next tick loads again.
TEST_F(SearchTest, ConnectDuringAJobEndsItAndFreesTheTimer) {
  control.Timer1_Timer();
  const auto reconnect = [&] { platform::postEvent([&] { control.Connect(rec.open(8)); }); };
  const std::vector<std::function<void()>> jobs = {
      [&] {
        control.SearchText(kDate, 0, kNextDate, 235959999, false, "no such text", false);
        control.BigFunctionTimer_Timer();
      },
      [&] {
        std::vector<uint8_t> a, b, c;
        EXPECT_EQ(control.BuildMotionGraphData(kDate, 0, kNextDate, 235959999, 50, a, b, c), -1);
      },
      [&] {
        std::vector<uint8_t> a, b, c;
        EXPECT_EQ(control.BuildDataGraphData(kDate, 0, kNextDate, 235959999, 50, a, b, c), -1);
      },
  };
  for (size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(i);
    reconnect();
    jobs[i]();
    EXPECT_EQ(control.busyKind(), 0);
    const int before = log.dataReady + log.sameData;
    control.LoadTimeFrame(kDate, 100000000);
    control.Timer1_Timer();
    EXPECT_EQ(log.dataReady + log.sameData, before + 1);
  }
  EXPECT_TRUE(log.completes.empty());
}

TEST_F(SearchTest, QueuedJobReplacesTheOneBeforeIt) {
  control.SearchText(kDate, 0, kNextDate, 0, false, "BIGNEEDLE", false);
  control.CountText(kDate, 0, kNextDate, 0, false, {"", "BIGNEEDLE"});
  const auto done = runJob();
  EXPECT_EQ(done.type, 3);
  EXPECT_EQ(done.counts, std::vector<int32_t>({0, 1}));
  control.BigFunctionTimer_Timer();
  EXPECT_EQ(log.completes.size(), 1u);
}

// A job queued while another runs starts after it ends (at the next tick of
// the job timer), and each raises its own completion.
TEST_F(SearchTest, JobQueuedWhileAnotherRunsStartsAfterIt) {
  control.CountText(kDate, 0, kNextDate, 235959999, false, {"", "Total"});
  bool queued = false;
  platform::postEvent([&] {
    control.SearchText(kDate, 0, kNextDate, 235959999, false, "BIGNEEDLE", false);
    control.BigFunctionTimer_Timer();  // the timer's tick while the count runs
    queued = control.jobQueued();
  });
  control.BigFunctionTimer_Timer();
  EXPECT_TRUE(queued);
  ASSERT_EQ(log.completes.size(), 1u);
  EXPECT_EQ(log.completes[0].type, 3);
  EXPECT_TRUE(control.bigFunctionTimerEnabled());
  control.BigFunctionTimer_Timer();
  ASSERT_EQ(log.completes.size(), 2u);
  EXPECT_EQ(log.completes[1].type, 1);
  EXPECT_NE(log.completes[1].date, -1);
}

TEST_F(SearchTest, ProgressIsReportedByTheTimer) {
  control.Timer1_Timer();  // the pending load
  std::vector<int> seen;
  control.ProgressEvent = [&](uint8_t p) { seen.push_back(p); };
  control.CountText(kDate, 0, kNextDate, 235959999, false, {"", "x"});
  platform::postEvent([this] { control.Timer1_Timer(); });
  runJob();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0);
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

using namespace testing;

// A small recording whose files are then damaged one way or another.
class DamagedRecordingTest : public ::testing::Test {
 protected:
  DamagedRecordingTest() {
    RecordingBuilder b(folder.path());
    b.newFile(kDay, 3600);
    for (int i = 0; i < 30; ++i) b.add(i % 2 ? 2 : 1, "text " + std::to_string(i), kDay, 3600 + i);
    b.finish();
    base = b.files().basePath();
    log.attach(control);
  }
  void open() {
    db = std::make_shared<VarnelDB>();
    db->Open(1, folder.path(), 0, -1);
    control.InitEngine(1, "d");
    control.Connect(db);
  }
  std::string lastDebug() const { return log.debug.empty() ? "" : log.debug.back().second; }

  TempFolder folder;
  std::string base;
  std::shared_ptr<VarnelDB> db;
  Rewindle control;
  EventLog log;
};

TEST_F(DamagedRecordingTest, MissingDataFileEndsTheSearchWithItsText) {
  std::filesystem::remove(base + ".bin");
  open();
  control.SearchText(kDate, 0, kDate, 235959999, false, "text 7", false);
  control.BigFunctionTimer_Timer();
  ASSERT_EQ(log.completes.size(), 1u);
  // A recording the index still lists whose data cannot be read is an
  // error, not a search that found nothing.
  EXPECT_EQ(log.completes[0].code, Rewindle::kResultFailed);
  EXPECT_EQ(log.completes[0].date, -1);
  EXPECT_EQ(log.debug.back().first, 10);
  EXPECT_EQ(lastDebug(), "ERROR at SearchText: 2 - No such file or directory. File=" + base + ".bin");
  // The loader gives no frame and no event.
  int32_t reference = 0;
  std::string data = "x";
  uint8_t type = 9;
  const int before = log.dataReady;
  control.GetTimeFrameData(kDate, 10010000, reference, data, type);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(data, "");
  EXPECT_EQ(log.dataReady, before);
}

TEST_F(DamagedRecordingTest, ShortIndexEndsWalksWithTheIndexText) {
  // The index is cut after record 9: the segment still names records up to 29.
  std::filesystem::resize_file(base + ".idx", 10 * 18);
  open();
  control.CountText(kDate, 0, kDate, 235959999, false, {"", "text"});
  control.BigFunctionTimer_Timer();
  ASSERT_EQ(log.completes.size(), 1u);
  // A read error ends the count as failed, never as a complete count.
  EXPECT_EQ(log.completes[0].code, Rewindle::kResultFailed);
  EXPECT_EQ(lastDebug(), "ERROR at CountText: 0 - . File=" + base + ".idx");
  // Locating inside the block reads its last record first, which is gone:
  // nothing is located and the walk's first read fails.
  int32_t rd = 0, rt = 0;
  EXPECT_EQ(control.SearchNextFrame(kDate, 10008000, kDate, 235959999, 2, rd, rt, false), Rewindle::kResultFailed);
  EXPECT_EQ(rd, -1);
  EXPECT_EQ(lastDebug(), "ERROR at SearchNextFrame: 22 - Invalid argument. File=" + base + ".idx");
  // From before the recording the walk starts at the block's first record;
  // its chunk of the block's 30 records comes back short.
  EXPECT_EQ(control.SearchNextFrame(kDate, 0, kDate, 235959999, 2, rd, rt, false), Rewindle::kResultFailed);
  EXPECT_EQ(rt, -1);
  EXPECT_EQ(lastDebug(), "ERROR at SearchNextFrame: 0 - . File=" + base + ".idx");
}

TEST_F(DamagedRecordingTest, HugeLengthInTheIndexAllocatesNothingHuge) {
  // Record 1 (a text) claims 2 GB of data.
  std::string idx = slurpFile(base + ".idx");
  idx.replace(18 + 4, 4, std::string("\xFF\xFF\xFF\x7F", 4));
  std::ofstream(base + ".idx", std::ios::binary | std::ios::trunc) << idx;
  open();
  control.SearchText(kDate, 0, kDate, 235959999, false, "text 9", false);
  control.BigFunctionTimer_Timer();
  ASSERT_EQ(log.completes.size(), 1u);
  EXPECT_EQ(log.completes[0].code, Rewindle::kResultFailed);
  EXPECT_EQ(log.completes[0].date, -1);
  EXPECT_EQ(lastDebug(), "ERROR at SearchText: Frame length is larger than buffer length");
  int32_t reference = 0;
  std::string data;
  uint8_t type = 9;
  control.GetTimeFrameData(kDate, 10001000, reference, data, type);
  EXPECT_EQ(type, 0);  // the frame cannot be read whole
  EXPECT_EQ(data, "");
}

// A record whose position is below 1 is a slot whose write failed: it holds
// no frame; searches pass over it and locating its stamp finds the frame
// before it.
TEST_F(DamagedRecordingTest, SlotWithoutAFrameReadsAsEmpty) {
  std::string idx = slurpFile(base + ".idx");
  idx.replace(3 * 18, 4, std::string(4, '\0'));  // record 3: the text "text 3"
  std::ofstream(base + ".idx", std::ios::binary | std::ios::trunc) << idx;
  open();
  control.CountText(kDate, 0, kDate, 235959999, true, {"", "text ", "text 3"});
  control.BigFunctionTimer_Timer();
  control.SearchText(kDate, 10001500, kDate, 235959999, true, "text", false);  // after record 2
  control.BigFunctionTimer_Timer();
  ASSERT_EQ(log.completes.size(), 2u);
  EXPECT_EQ(log.completes[0].counts, std::vector<int32_t>({0, 14, 0}));
  EXPECT_EQ(log.completes[1].time, 10005000);  // record 5: record 3 has no text
  EXPECT_EQ(log.debug.size(), 1u);             // "Initialized." only: no read error
  int32_t reference = 0;
  std::string data = "x";
  uint8_t type = 0;
  control.GetTimeFrameData(kDate, 10003000, reference, data, type);
  EXPECT_EQ(std::make_tuple(reference, type, data), std::make_tuple(13, uint8_t{1}, std::string("text 2")));
}

TEST_F(DamagedRecordingTest, BlockWhoseLastRecordIsBeforeItsFirst) {
  // Segment record: end frame 3 below the start frame 0 + 5.
  std::string id2 = slurpFile(base + ".id2");
  id2[4] = 5;
  id2[16] = 3;
  std::ofstream(base + ".id2", std::ios::binary | std::ios::trunc) << id2;
  open();
  control.SearchText(kDate, 0, kDate, 235959999, false, "text", false);
  control.BigFunctionTimer_Timer();
  EXPECT_EQ(lastDebug(), "ERROR: Ubexpected block end at SearchText");
  int32_t rd = 0, rt = 0;
  control.SearchPreviousFrame(kDate, 235959999, kDate, 0, 3, rd, rt, false);
  EXPECT_EQ(lastDebug(), "ERROR: Unexpected block end at SearchPreviousFrame");
  EXPECT_EQ(rd, -1);
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

using namespace testing;

// Progress is computed at the 20th, 120th, 220th... examined record, from the
// record's moment within the range.
TEST(SearchProgressTest, ComputedAtThe20thAnd120thRecord) {
  for (const int frames : {119, 120}) {
    SCOPED_TRACE(frames);
    TempFolder folder;
    RecordingBuilder b(folder.path());
    b.newFile(kDay, 3600);
    for (int i = 0; i < frames; ++i) b.add(2, "t", kDay, 3600 + i);
    b.finish();
    auto db = std::make_shared<VarnelDB>();
    db->Open(1, folder.path(), 0, -1);
    Rewindle control;
    control.InitEngine(1, "p");
    control.Connect(db);
    // 01:00:00 to 01:16:40: 1000 seconds.
    control.CountText(kDate, 10000000, kDate, 11640000, true, {"", "t"});
    control.BigFunctionTimer_Timer();
    EXPECT_EQ(control.progress(), frames == 120 ? 12 : 2);  // 119 s or 19 s of 1000
  }
}

}  // namespace
}  // namespace varnel
