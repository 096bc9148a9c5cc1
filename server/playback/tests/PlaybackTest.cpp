// Playback through the protocol, end to end: the fake camera on loopback,
// the main window in this process recording it, and clients on plain
// sockets opening players, requesting frames, playing, searching, counting
// and drawing graphs. What comes back is checked against the recording
// files read independently, and against the camera's own parts.

#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "common/PackedDateTime.h"
#include "components/bvgraphics/tests/TestJpeg.h"
#include "server/playback/tests/PlaybackTestSupport.h"

namespace varnel {
namespace {

using namespace testing;
using tools::FakeCamera;

// A 320 x 240 picture with a bright square at (x, 80) over a fixed noisy
// texture: identical bytes wherever the square stands still.
std::string picture(int x) {
  // The tests compare whole JPEG bodies with ==, so the noise and encoder settings must give the
  // same bytes for the same x. Otherwise a square that stands still would count as a picture
  // change in the motion search test.
  testjpeg::Gray g = testjpeg::scene(320, 240, x, 80, 64);
  testjpeg::addNoise(g, 20);
  return testjpeg::encode(g, {90, true, 0});
}

// An even i gives "Total" and "total" plus an upper-case "EUR", an odd i one "total" and a
// lower-case "eur". Receipt 2 therefore counts two for "total" when case is ignored and one when
// it is not, which keeps the two counting modes apart.
std::string receipt(int i) {
  return "RECEIPT " + std::to_string(1000 + i) + (i % 2 == 0 ? " Total 12.50 EUR total" : " total 3.10 eur") + " cash";
}

// Non-overlapping occurrences of a word, ignoring ASCII case.
int countWord(std::string text, std::string word) {
  // Both parameters are copies, so folding them in place leaves the caller's strings alone. The
  // cast to unsigned char is needed because tolower is undefined for negative char values, which
  // JPEG or other binary data can hold.
  for (auto* s : {&text, &word}) {
    for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  int n = 0;
  // Each search resumes behind the whole match, so matches never overlap. The word must not be
  // empty, since the position would then never move on.
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
  return n;
}

// The camera's parts: pictures whose square jumps at known places, and
// receipts in between.
struct CameraScript {
  std::vector<FakeCamera::Part> parts;
  std::set<std::string> bodies;
  CameraScript() {
    // A value of zero or more is the square's x, a negative one the receipt of that number, so -2
    // becomes receipt(2). The 20 entries hold 16 pictures and 4 receipts, and the square moves
    // four times: 16 to 120, 200, 40 and 240. A receipt always lies between two pictures with the
    // same x, so it never coincides with a change.
    const int xs[] = {16, 16, 16, 120, 120, -1, 120, 200, 200, -2, 200, 200, 40, -3, 40, 40, 240, -4, 240, 240};
    for (const int x : xs) {
      if (x < 0) {
        parts.push_back({"text/plain", receipt(-x)});
      } else {
        parts.push_back({"image/jpeg", picture(x)});
      }
      // A set is enough because repeated pictures have equal bytes. SetUp uses it to prove that
      // each recorded frame is, byte for byte, something the camera sent.
      bodies.insert(parts.back().body);
    }
  }
};

// A server that recorded the whole script once.
class RecordedPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    cam.options.parts = script.parts;
    cam.options.parts.push_back({"text/keepalive", ""});  // closes the last part
    cam.options.partIntervalMs = 60;
    ASSERT_TRUE(cam.start());
    // The server's setup is built from the camera's port, so the camera is started first.
    server = std::make_unique<InProcessServer>(playbackSetup(cam.port()));
    // Done when the camera sent everything, its last picture is in the files
    // and the source's index covers it. (A heavily loaded machine may make
    // the engine skip a frame; everything below is checked against what
    // the files hold.)
    const size_t sent = cam.options.parts.size();
    ASSERT_TRUE(platform::runEventLoopUntil(
        [&] {
          // The cheap count comes first, so the files are read only once everything was sent. Each
          // later poll reads them afresh into the frames member, which the tests then use as their
          // reference.
          if (static_cast<size_t>(cam.partsSent()) < sent) return false;
          frames = readRecordings(server->recFolder());
          return !frames.empty() && frames.back().data == script.parts.back().body &&
                 indexCovers(*server, frames.back().date, frames.back().time);
        },
        std::chrono::seconds(60)))
        << frames.size() << " frames recorded";
    // Up to four of the 20 script parts may be missing from the files. The keep-alive part is not
    // counted, as it was added to the camera's copy only.
    ASSERT_GE(frames.size() + 4, script.parts.size());
    for (const auto& f : frames) ASSERT_TRUE(script.bodies.contains(f.data));
  }

  // An owner with a player on the source, and a subscriber to its track.
  void openSourcePlayer() {
    // The owner sends the requests and gets the direct replies, while position and playback frames
    // are read from the viewer. That split lets a test wait on one connection without sorting out
    // the other's messages.
    owner = std::make_unique<PlaybackClient>(server->port());
    ASSERT_TRUE(owner->loggedIn);
    const ParamMessage reply = owner->openPlayer(sourceIds({kCameraSrcId}));
    ASSERT_EQ(reply.GetField(FIELD_MESSAGE, ""), "0006");
    ASSERT_EQ(CharsToInteger(reply.GetField(5, "")), 1);
    track = trackId(reply, 1);
    viewer = std::make_unique<PlaybackClient>(server->port());
    ASSERT_TRUE(viewer->loggedIn);
    ASSERT_TRUE(viewer->subscribe(track));
    ParamMessage m;
    // Reading this frame here takes it off the viewer's connection before the test asks for its
    // own.
    ASSERT_TRUE(viewer->nextCode(m, "0004"));  // the track's current frame at once
  }

  // "0004" to the subscriber for the moment, skipping frames of other moments.
  bool frameAt(int32_t date, int32_t time, ParamMessage& m, const std::string& code = "0004") {
    // The request goes out on the owner and the answer is awaited on the viewer. Leaving out field
    // 4, the play interval, makes it a plain position request.
    ParamMessage request;
    request.SetField(FIELD_MESSAGE, "0007");
    request.SetField(2, td(date, time));
    if (!owner->send(request)) return false;
    // Field 18 of a frame holds the date first and then the time, four bytes each. The moments in
    // field 2 of requests and search replies are the other way round, time before date.
    const std::string moment = LongToChars(date) + LongToChars(time);
    for (;;) {
      if (!viewer->next(m)) return false;
      const std::string got = m.GetField(FIELD_MESSAGE, "");
      // The first "0004" or "0031" for the moment decides the result. If it is the other of the
      // two codes the helper returns false instead of waiting for a later one.
      if ((got == "0004" || got == "0031") && m.GetField(18, "") == moment) return got == code;
    }
  }

  // The reference is the position of the frame the client already holds, 0 for none. On failure
  // the reply is cleared, so the callers' checks see their default values and fail.
  ParamMessage frameData(int32_t date, int32_t time, int32_t reference) {
    ParamMessage request;
    request.SetField(FIELD_MESSAGE, "0029");
    request.SetField(2, td(date, time));
    request.SetField(3, LongToChars(reference));
    request.SetField(FIELD_NGN_ID, IntegerToChars(track));
    ParamMessage reply;
    if (!owner->send(request) || !owner->nextCode(reply, "0030")) reply.Clear();
    return reply;
  }

  // Members are destroyed in reverse order: the clients go first, then the server, and the camera
  // and script last. Keep this order so that nothing outlives what it is connected to.
  CameraScript script;
  FakeCamera cam;
  std::unique_ptr<InProcessServer> server;
  std::vector<FileFrame> frames;
  std::unique_ptr<PlaybackClient> owner;
  std::unique_ptr<PlaybackClient> viewer;
  int16_t track = 0;
};

// Frames can share a time stamp, and a request by time cannot tell such frames apart, so the tests
// leave them out. Comparing only the neighbours relies on the frames being in time order.
bool uniqueStamp(const std::vector<FileFrame>& frames, size_t k) {
  const auto same = [&](size_t j) { return frames[j].date == frames[k].date && frames[j].time == frames[k].time; };
  return (k == 0 || !same(k - 1)) && (k + 1 == frames.size() || !same(k + 1));
}

TEST_F(RecordedPlayback, EveryRecordedFrameComesBackByItsTime) {
  openSourcePlayer();
  size_t checked = 0;
  for (size_t k = 0; k < frames.size(); ++k) {
    if (!uniqueStamp(frames, k)) continue;
    const FileFrame& f = frames[k];
    ParamMessage m;
    ASSERT_TRUE(frameAt(f.date, f.time, m)) << k;
    EXPECT_TRUE(m.GetField(2, "") == f.data) << k;
    // The default "?" keeps [0] on a real character when the field is missing, and its value 63
    // matches none of the types checked here.
    EXPECT_EQ(static_cast<uint8_t>(m.GetField(4, "?")[0]), f.type) << k;
    EXPECT_EQ(static_cast<uint8_t>(m.GetField(6, "?")[0]), f.motion) << k;
    EXPECT_EQ(CharsToLong(m.GetField(3, "")), f.record) << k;
    ++checked;
  }
  // At most two frames may have been left out, which allows for one pair with the same stamp.
  EXPECT_GE(checked, frames.size() - 2);
  // Between two frames: the earlier one.
  for (size_t k = 0; k + 1 < frames.size(); ++k) {
    // One millisecond after frame k must still lie before frame k + 1. With frames at 1000 and
    // 1060 ms the request is for 1001; if the next one were at 1001 the pair would be skipped, as
    // there is no moment between them.
    const int64_t at = msOf(frames[k].time) + 1;
    if (frames[k + 1].date != frames[k].date || at >= msOf(frames[k + 1].time) || !uniqueStamp(frames, k)) continue;
    ParamMessage m;
    ASSERT_TRUE(frameAt(frames[k].date, hmsOf(at), m)) << k;
    EXPECT_TRUE(m.GetField(2, "") == frames[k].data) << k;
  }
  // After the last: the last one.
  const FileFrame& last = frames.back();
  ParamMessage m;
  ASSERT_TRUE(frameAt(last.date + 1, 120000000, m));
  EXPECT_TRUE(m.GetField(2, "") == last.data);
  // Before the first: the no-data frame.
  ASSERT_TRUE(frameAt(frames.front().date - 1, 120000000, m));
  EXPECT_EQ(static_cast<uint8_t>(m.GetField(4, "?")[0]), 4);
  EXPECT_TRUE(m.GetField(2, "?").empty());
  // The same moment again: the unchanged-frame notice.
  ASSERT_TRUE(frameAt(frames[3].date, frames[3].time, m));
  ASSERT_TRUE(frameAt(frames[3].date, frames[3].time, m, "0031"));
  EXPECT_EQ(m.GetField(18, ""), LongToChars(frames[3].date) + LongToChars(frames[3].time));
}

TEST_F(RecordedPlayback, FrameDataRequestsAnswerAtOnceWithReferences) {
  openSourcePlayer();
  for (size_t k = 0; k < frames.size(); ++k) {
    if (!uniqueStamp(frames, k)) continue;
    const FileFrame& f = frames[k];
    // Reference 0 asks for the data. The reply's field 3 then gives the frame's position in the
    // file, which the second request sends back as its own reference.
    ParamMessage reply = frameData(f.date, f.time, 0);
    ASSERT_EQ(reply.GetField(FIELD_MESSAGE, ""), "0030") << k;
    EXPECT_TRUE(reply.GetField(2, "") == f.data) << k;
    EXPECT_EQ(CharsToLong(reply.GetField(3, "")), f.pos) << k;
    EXPECT_EQ(static_cast<uint8_t>(reply.GetField(4, "?")[0]), f.type) << k;
    // The client holds it already: no data, the same reference.
    reply = frameData(f.date, f.time, f.pos);
    EXPECT_TRUE(reply.GetField(2, "?").empty()) << k;
    EXPECT_EQ(CharsToLong(reply.GetField(3, "")), f.pos) << k;
  }
  // Before the first recording: no data, type 4, reference -1.
  const ParamMessage none = frameData(frames.front().date - 1, 0, 0);
  EXPECT_TRUE(none.GetField(2, "?").empty());
  EXPECT_EQ(CharsToLong(none.GetField(3, "")), -1);
  EXPECT_EQ(static_cast<uint8_t>(none.GetField(4, "?")[0]), 4);
  // After the last: the last frame.
  const ParamMessage after = frameData(frames.back().date + 1, 0, 0);
  EXPECT_TRUE(after.GetField(2, "") == frames.back().data);
}

// Timed playback on the players' injected clock: each step moves the
// requested moment by the clock's advance, forwards or backwards.
TEST_F(RecordedPlayback, TimedPlaybackStepsInOrderBothWaysAndStops) {
  auto clock = std::make_shared<platform::ManualClock>(platform::LocalDateTime{46000, 3600.0});
  // The clock is set before the player is opened, so that playback runs on it from the start and
  // moves only when the test advances it.
  server->form->players().setClock(clock);
  openSourcePlayer();
  std::vector<size_t> order;  // unique-stamp frames
  for (size_t k = 0; k < frames.size(); ++k) {
    // All moments below are built with the first frame's date, so frames after a midnight are left
    // out.
    if (uniqueStamp(frames, k) && frames[k].date == frames.front().date) order.push_back(k);
  }
  ASSERT_GE(order.size(), 10u);
  // A moment halfway between two frames must show the earlier one. For frames at 1000 and 1060 ms
  // the midpoint is 1030, which leaves 30 ms of room on both sides.
  const auto midpoint = [&](size_t a, size_t b) { return (msOf(frames[a].time) + msOf(frames[b].time)) / 2; };
  const auto play = [&](int32_t interval, int64_t fromMs) {
    ParamMessage request;
    request.SetField(FIELD_MESSAGE, "0007");
    request.SetField(2, td(frames.front().date, hmsOf(fromMs)));
    // The sign of the interval gives the direction: 1 plays forwards, -1 backwards.
    request.SetField(4, LongToChars(interval));
    ASSERT_TRUE(owner->send(request));
  };
  // The next "0004" for a moment other than the given one.
  const auto nextFrame = [&](int32_t notTime, ParamMessage& m) {
    for (;;) {
      if (!viewer->nextCode(m, "0004")) return false;
      // Only the time part of field 18 is compared, which is enough as playback stays within one
      // day. Frames repeated for the old moment are passed over.
      if (CharsToLong(m.GetField(18, "").substr(4)) != notTime) return true;
    }
  };
  // Forwards from between the first two frames.
  int64_t moment = midpoint(order[0], order[1]);
  play(1, moment);
  ParamMessage m;
  const std::string first = LongToChars(frames.front().date) + LongToChars(hmsOf(moment));
  // Frames sent before playback began may still be waiting, so everything up to the one for the
  // starting moment is dropped.
  do {
    ASSERT_TRUE(viewer->nextCode(m, "0004"));
  } while (m.GetField(18, "") != first);
  ASSERT_TRUE(m.GetField(2, "") == frames[order[0]].data);
  for (size_t j = 1; j + 1 < order.size(); ++j) {
    const int64_t target = midpoint(order[j], order[j + 1]);
    // The clock moves by exactly the distance to the next midpoint: from 1030 to 1090 it advances
    // 60 ms.
    clock->advanceMilliseconds(target - moment);
    ASSERT_TRUE(nextFrame(hmsOf(moment), m)) << j;
    EXPECT_TRUE(m.GetField(2, "") == frames[order[j]].data) << j;
    // The moment is taken from the message rather than from the target, so the next advance starts
    // from where the player really stands.
    moment = msOf(CharsToLong(m.GetField(18, "").substr(4)));
  }
  // Backwards from there, down to the first.
  play(-1, moment);
  // The loop counts down without letting the unsigned index wrap. With 10 frames the forward run
  // ended on j = 8, so this one goes from 7 to 0.
  for (size_t j = order.size() - 2; j-- > 0;) {
    const int64_t target = midpoint(order[j], order[j + 1]);
    // The clock still runs forwards while the requested moment falls, hence moment minus target,
    // which is positive.
    clock->advanceMilliseconds(moment - target);
    ASSERT_TRUE(nextFrame(hmsOf(moment), m)) << j;
    EXPECT_TRUE(m.GetField(2, "") == frames[order[j]].data) << j;
    moment = msOf(CharsToLong(m.GetField(18, "").substr(4)));
  }
  // A plain position request stops the playback.
  ParamMessage stop;
  stop.SetField(FIELD_MESSAGE, "0007");
  stop.SetField(2, td(frames.front().date, frames[order[2]].time));
  ASSERT_TRUE(owner->send(stop));
  ASSERT_TRUE(viewer->nextCode(m, "0004"));
  EXPECT_TRUE(m.GetField(2, "") == frames[order[2]].data);
  // The player's index is the track id less 10000, and an interval of 0 shows that playback has
  // ended.
  const Rewindle& element = *server->form->players().element(track - 10000);
  EXPECT_EQ(element.intervalMS(), 0);
}

// --- searches ---

// "0023" and its "0024"; the found moment as (date, time), -1 when none.
std::pair<int32_t, int32_t> motionSearch(PlaybackClient& owner, int16_t track, uint8_t kind, int32_t sd, int32_t st,
                                         int32_t ed, int32_t et, bool load = false, ParamMessage* reply = nullptr) {
  // As used by the tests, kind 0 finds picture changes, 2 the next frame and 3 the previous one. A
  // pair of -9 means that the exchange itself failed, which differs from the -1 of a search
  // without a hit.
  ParamMessage m;
  m.SetField(FIELD_MESSAGE, "0023");
  m.SetField(2, td(sd, st));
  m.SetField(3, td(ed, et));
  m.SetField(4, std::string(1, static_cast<char>(kind)));
  m.SetField(FIELD_NGN_ID, IntegerToChars(track));
  // Field 19 in the request asks for the found frame's data, which comes back in the same field of
  // the reply.
  if (load) m.SetField(19, std::string(1, '\x01'));
  ParamMessage r;
  if (!owner.send(m) || !owner.nextCode(r, "0024")) return {-9, -9};
  if (reply != nullptr) *reply = r;
  const std::string field = r.GetField(2, "");
  return {CharsToLong(field.substr(4, 4)), CharsToLong(field.substr(0, 4))};
}

TEST_F(RecordedPlayback, MotionSearchFindsExactlyThePictureChanges) {
  openSourcePlayer();
  std::vector<std::pair<int32_t, int32_t>> expected;
  const std::string* previous = nullptr;
  for (const auto& f : frames) {
    // Receipts are skipped without touching previous, so the pictures on both sides of one are
    // compared with each other. If the first picture at a new place was not recorded, the change
    // is expected at the next one that was.
    if (f.type != 1) continue;
    if (previous != nullptr && *previous != f.data) expected.emplace_back(f.date, f.time);
    previous = &f.data;
  }
  ASSERT_GE(expected.size(), 3u);  // 120, 200, 40, 240 when every frame was kept
  const FileFrame& first = frames.front();
  const FileFrame& last = frames.back();
  std::vector<std::pair<int32_t, int32_t>> found;
  std::pair<int32_t, int32_t> from{first.date, first.time};
  // Each hit is the start of the next search, so this also checks that a search leaves out its own
  // starting moment. Otherwise the same hit would return until the guard ends the loop, and the
  // lists would differ.
  for (int guard = 0; guard < 20; ++guard) {
    // Detector type 0: each picture against the one before it.
    const auto hit = motionSearch(*owner, track, 0, from.first, from.second, last.date, last.time);
    ASSERT_NE(hit.first, -9);
    if (hit.first == -1) break;
    found.push_back(hit);
    from = hit;
  }
  EXPECT_EQ(found, expected);
}

TEST_F(RecordedPlayback, NextAndPreviousFrame) {
  openSourcePlayer();
  const FileFrame& first = frames.front();
  const FileFrame& last = frames.back();
  for (size_t k = 0; k < frames.size(); ++k) {
    if (!uniqueStamp(frames, k)) continue;
    const FileFrame& f = frames[k];
    ParamMessage reply;
    // The range ends a day past the last frame, so the last frame's search fails for want of a
    // frame and not because the range is empty.
    const auto next = motionSearch(*owner, track, 2, f.date, f.time, last.date + 1, 0, true, &reply);
    if (k + 1 < frames.size()) {
      EXPECT_EQ(next, std::make_pair(frames[k + 1].date, frames[k + 1].time)) << k;
      EXPECT_TRUE(reply.GetField(19, "") == frames[k + 1].data) << k;
      EXPECT_EQ(static_cast<uint8_t>(reply.GetField(4, "?")[0]), frames[k + 1].type) << k;
    } else {
      EXPECT_EQ(next, std::make_pair(-1, -1));
    }
    // Searching backwards takes an end that lies before the start, here a day ahead of the first
    // frame.
    const auto previous = motionSearch(*owner, track, 3, f.date, f.time, first.date - 1, 0);
    if (k > 0) {
      EXPECT_EQ(previous, std::make_pair(frames[k - 1].date, frames[k - 1].time)) << k;
    } else {
      EXPECT_EQ(previous, std::make_pair(-1, -1));
    }
  }
}

TEST_F(RecordedPlayback, TextSearchAndCountEqualABruteForceCount) {
  openSourcePlayer();
  const FileFrame& first = frames.front();
  const FileFrame& last = frames.back();
  // Search forward from before the recording, hit after hit.
  std::vector<const FileFrame*> expected;
  for (const auto& f : frames) {
    // Case is ignored here as in the request below, whose "eur" must also find the receipts that
    // say "EUR".
    if (f.type == 2 && countWord(f.data, "EUR") > 0) expected.push_back(&f);
  }
  ASSERT_GE(expected.size(), 2u);
  std::pair<int32_t, int32_t> from{first.date - 1, 0};
  for (const FileFrame* f : expected) {
    ParamMessage m;
    m.SetField(FIELD_MESSAGE, "0026");
    m.SetField(2, td(from.first, from.second));
    m.SetField(3, td(last.date + 1, 0));
    m.SetField(FIELD_NGN_ID, IntegerToChars(track));
    m.SetField(10, "eur");
    m.SetField(19, std::string(1, '\x01'));
    ASSERT_TRUE(owner->send(m));
    ParamMessage r;
    ASSERT_TRUE(owner->nextCode(r, "0024"));
    const std::string field = r.GetField(2, "");
    // The next request starts at this hit, so a search that found its own start again would fail
    // on the following expected frame.
    from = {CharsToLong(field.substr(4, 4)), CharsToLong(field.substr(0, 4))};
    EXPECT_EQ(from, std::make_pair(f->date, f->time));
    EXPECT_TRUE(r.GetField(19, "") == f->data);
    EXPECT_EQ(static_cast<uint8_t>(r.GetField(4, "?")[0]), 2);
  }
  // Backwards from after the recording: the last hit.
  ParamMessage back;
  back.SetField(FIELD_MESSAGE, "0026");
  back.SetField(2, td(last.date + 1, 0));
  back.SetField(3, td(first.date - 1, 0));
  back.SetField(FIELD_NGN_ID, IntegerToChars(track));
  back.SetField(10, "EUR");
  ASSERT_TRUE(owner->send(back));
  ParamMessage r;
  ASSERT_TRUE(owner->nextCode(r, "0024"));
  EXPECT_EQ(r.GetField(2, ""), td(expected.back()->date, expected.back()->time));
  // The request did not ask for the frame with field 19, so the reply must not carry one.
  EXPECT_FALSE(r.HasField(19));

  // Counts: case-insensitive and case-sensitive, several filters at once.
  struct Case {
    bool caseSensitive;
    std::vector<std::string> filters;
  };
  // "nowhere" must come back as a count of 0, and the empty list must still get a reply, with 0
  // filters in field 7.
  for (const Case& c :
       {Case{false, {"total", "EUR", "cash", "nowhere"}}, Case{true, {"Total", "eur", "RECEIPT"}}, Case{false, {}}}) {
    ParamMessage m;
    m.SetField(FIELD_MESSAGE, "0027");
    m.SetField(2, td(first.date - 1, 0));
    m.SetField(3, td(last.date + 1, 0));
    if (c.caseSensitive) m.SetField(4, std::string(1, '\x01'));
    m.SetField(FIELD_NGN_ID, IntegerToChars(track));
    m.SetField(7, IntegerToChars(static_cast<int16_t>(c.filters.size())));
    // Filter k travels in field 100 + k, and its count comes back under the same number.
    for (size_t k = 0; k < c.filters.size(); ++k) m.SetField(100 + static_cast<int32_t>(k), c.filters[k]);
    ASSERT_TRUE(owner->send(m));
    ASSERT_TRUE(owner->nextCode(r, "0028"));
    ASSERT_EQ(CharsToInteger(r.GetField(7, "")), static_cast<int16_t>(c.filters.size()));
    for (size_t k = 0; k < c.filters.size(); ++k) {
      // With all four receipts recorded, "total" gives 6 when case is ignored: one each from
      // receipts 1 and 3, two each from 2 and 4. The case-sensitive "Total" gives 2.
      int32_t brute = 0;
      for (const auto& f : frames) {
        if (f.type != 2) continue;
        if (c.caseSensitive) {
          for (size_t at = f.data.find(c.filters[k]); at != std::string::npos;
               at = f.data.find(c.filters[k], at + c.filters[k].size()))
            ++brute;
        } else {
          brute += countWord(f.data, c.filters[k]);
        }
      }
      EXPECT_EQ(CharsToLong(r.GetField(100 + static_cast<int32_t>(k), "")), brute) << c.filters[k];
    }
  }
}

TEST_F(RecordedPlayback, DataAndMotionGraphsMatchTheRecordedStretch) {
  openSourcePlayer();
  const FileFrame& first = frames.front();
  const FileFrame& last = frames.back();
  // The values count in days, so 2.0 / 86400 is two seconds. The margin at both ends makes sure
  // that some slots lie outside the recording.
  const double start = YMDAndHMSToDate(first.date, first.time) - 2.0 / 86400;
  const double end = YMDAndHMSToDate(last.date, last.time) + 2.0 / 86400;
  constexpr int16_t n = 40;
  for (const bool motion : {false, true}) {
    ParamMessage m;
    m.SetField(FIELD_MESSAGE, "0008");
    m.SetField(FIELD_NGN_ID, IntegerToChars(track));
    if (motion) m.SetField(6, std::string(1, '\x01'));
    m.SetField(7, IntegerToChars(n));
    m.SetField(8, DoubleToChars(start));
    m.SetField(9, DoubleToChars(end));
    ASSERT_TRUE(owner->send(m));
    ParamMessage r;
    ASSERT_TRUE(owner->nextCode(r, "0009"));
    ASSERT_EQ(CharsToInteger(r.GetField(7, "")), n);
    const std::string maxima = r.GetField(2, "");
    const std::string minima = r.GetField(3, "");
    const std::string means = r.GetField(10, "");
    ASSERT_EQ(maxima.size(), static_cast<size_t>(n));
    ASSERT_EQ(minima.size(), static_cast<size_t>(n));
    ASSERT_EQ(means.size(), static_cast<size_t>(n));
    for (int i = 1; i <= n; ++i) {
      // Slot i covers the time after lo up to and including hi, and its result is byte i - 1 of
      // each string. If the recording lasted 1.2 s, the 5.2 s range would give slots of 130 ms.
      const double lo = start + (end - start) * (i - 1) / n;
      const double hi = start + (end - start) * i / n;
      const auto slot = static_cast<size_t>(i - 1);
      const double firstValue = YMDAndHMSToDate(first.date, first.time);
      const double lastValue = YMDAndHMSToDate(last.date, last.time);
      if (hi < firstValue || lo > lastValue) {
        // Outside the recorded stretch: nothing recorded.
        EXPECT_EQ(static_cast<uint8_t>(maxima[slot]), 255) << motion << " slot " << i;
        continue;
      }
      // The data graph only tells recorded from not recorded: 0 in all three strings inside the
      // stretch, against 255 outside it.
      if (!motion) {
        EXPECT_EQ(static_cast<uint8_t>(maxima[slot]), 0) << "slot " << i;
        EXPECT_EQ(minima[slot], maxima[slot]);
        EXPECT_EQ(means[slot], maxima[slot]);
        continue;
      }
      // Top and bottom start at the opposite ends of the 0 to 100 range, so the first frame
      // counted replaces both or equals them.
      int count = 0, top = 0, bottom = 100, sum = 0;
      for (const auto& f : frames) {
        const double v = YMDAndHMSToDate(f.date, f.time);
        // The half-open test counts a frame on a slot border once, in the slot that ends there.
        // Motion values above 100 are left out of the maximum, minimum and mean.
        if (v <= lo || v > hi || f.motion > 100) continue;
        ++count;
        top = std::max<int>(top, f.motion);
        bottom = std::min<int>(bottom, f.motion);
        sum += f.motion;
      }
      if (count == 0) continue;  // a slot between two frames of the stretch
      EXPECT_EQ(static_cast<uint8_t>(maxima[slot]), top) << "slot " << i;
      EXPECT_EQ(static_cast<uint8_t>(minima[slot]), bottom) << "slot " << i;
      // The mean is sent as one whole byte, so half a unit is allowed for rounding: for 10 and 15
      // the mean is 12.5, and both 12 and 13 pass.
      EXPECT_NEAR(static_cast<uint8_t>(means[slot]), static_cast<double>(sum) / count, 0.5) << "slot " << i;
    }
  }
}

}  // namespace
}  // namespace varnel
