// Playback through the protocol, end to end: the fake camera on loopback,
// the main window in this process recording it, and clients on plain
// sockets opening players, requesting frames, playing, searching, counting
// and drawing graphs. What comes back is checked against the recording
// files read independently, and against the camera's own parts.

#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "components/bvgraphics/tests/TestJpeg.h"
#include "server/tests/PlaybackTestSupport.h"

namespace varnel {
namespace {

using namespace testing;
using tools::FakeCamera;

// A 320 x 240 picture with a bright square at (x, 80) over a fixed noisy
// texture: identical bytes wherever the square stands still.
std::string picture(int x) {
  testjpeg::Gray g = testjpeg::scene(320, 240, x, 80, 64);
  uint32_t h = 2463534242u;
  for (auto& p : g.pixels) {
    h ^= h << 13;
    h ^= h >> 17;
    h ^= h << 5;
    p = static_cast<uint8_t>(std::clamp(static_cast<int>(p) + static_cast<int>(h % 41) - 20, 0, 255));
  }
  return testjpeg::encode(g, {90, true, 0});
}

std::string receipt(int i) {
  return "RECEIPT " + std::to_string(1000 + i) + (i % 2 == 0 ? " Total 12.50 EUR total" : " total 3.10 eur") +
         " cash";
}

// Non-overlapping occurrences of a word, ignoring ASCII case.
int countWord(std::string text, std::string word) {
  for (auto* s : {&text, &word}) {
    for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  int n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
  return n;
}

// The camera's parts: pictures whose square jumps at known places, and
// receipts in between.
struct CameraScript {
  std::vector<FakeCamera::Part> parts;
  std::set<std::string> bodies;
  CameraScript() {
    const int xs[] = {16, 16, 16, 120, 120, -1, 120, 200, 200, -2, 200, 200, 40, -3, 40, 40, 240, -4, 240, 240};
    for (const int x : xs) {
      if (x < 0) {
        parts.push_back({"text/plain", receipt(-x)});
      } else {
        parts.push_back({"image/jpeg", picture(x)});
      }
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
    server = std::make_unique<PlaybackServer>(cam.port());
    const size_t expected = script.parts.size();
    ASSERT_TRUE(platform::runEventLoopUntil(
        [&] {
          frames = readRecordings(server->recFolder());
          return frames.size() >= expected && server->indexCovers(frames.back().date, frames.back().time);
        },
        std::chrono::seconds(30)))
        << frames.size() << " frames recorded";
    ASSERT_EQ(frames.size(), expected);
    for (const auto& f : frames) ASSERT_TRUE(script.bodies.contains(f.data));
  }

  // An owner with a player on the source, and a subscriber to its track.
  void openSourcePlayer() {
    owner = std::make_unique<PlaybackClient>(server->port);
    ASSERT_TRUE(owner->loggedIn);
    const ParamMessage reply = owner->openPlayer(sourceIds({PlaybackServer::kSrcId}));
    ASSERT_EQ(reply.GetField(FIELD_MESSAGE, ""), "0006");
    ASSERT_EQ(CharsToInteger(reply.GetField(5, "")), 1);
    track = trackId(reply, 1);
    viewer = std::make_unique<PlaybackClient>(server->port);
    ASSERT_TRUE(viewer->loggedIn);
    ASSERT_TRUE(viewer->subscribe(track));
    ParamMessage m;
    ASSERT_TRUE(viewer->nextCode(m, "0004"));  // the track's current frame at once
  }

  // "0004" to the subscriber for the moment, skipping frames of other moments.
  bool frameAt(int32_t date, int32_t time, ParamMessage& m, const std::string& code = "0004") {
    ParamMessage request;
    request.SetField(FIELD_MESSAGE, "0007");
    request.SetField(2, td(date, time));
    if (!owner->send(request)) return false;
    const std::string moment = LongToChars(date) + LongToChars(time);
    for (;;) {
      if (!viewer->next(m)) return false;
      const std::string got = m.GetField(FIELD_MESSAGE, "");
      if ((got == "0004" || got == "0031") && m.GetField(18, "") == moment) return got == code;
    }
  }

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

  CameraScript script;
  FakeCamera cam;
  std::unique_ptr<PlaybackServer> server;
  std::vector<FileFrame> frames;
  std::unique_ptr<PlaybackClient> owner;
  std::unique_ptr<PlaybackClient> viewer;
  int16_t track = 0;
};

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
    EXPECT_EQ(static_cast<uint8_t>(m.GetField(4, "?")[0]), f.type) << k;
    EXPECT_EQ(static_cast<uint8_t>(m.GetField(6, "?")[0]), f.motion) << k;
    EXPECT_EQ(CharsToLong(m.GetField(3, "")), f.record) << k;
    ++checked;
  }
  EXPECT_GE(checked, frames.size() - 2);
  // Between two frames: the earlier one.
  for (size_t k = 0; k + 1 < frames.size(); ++k) {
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
  server->players().setClock(clock);
  openSourcePlayer();
  std::vector<size_t> order;  // unique-stamp frames
  for (size_t k = 0; k < frames.size(); ++k) {
    if (uniqueStamp(frames, k) && frames[k].date == frames.front().date) order.push_back(k);
  }
  ASSERT_GE(order.size(), 10u);
  const auto midpoint = [&](size_t a, size_t b) { return (msOf(frames[a].time) + msOf(frames[b].time)) / 2; };
  const auto play = [&](int32_t interval, int64_t fromMs) {
    ParamMessage request;
    request.SetField(FIELD_MESSAGE, "0007");
    request.SetField(2, td(frames.front().date, hmsOf(fromMs)));
    request.SetField(4, LongToChars(interval));
    ASSERT_TRUE(owner->send(request));
  };
  // The next "0004" for a moment other than the given one.
  const auto nextFrame = [&](int32_t notTime, ParamMessage& m) {
    for (;;) {
      if (!viewer->nextCode(m, "0004")) return false;
      if (CharsToLong(m.GetField(18, "").substr(4)) != notTime) return true;
    }
  };
  // Forwards from between the first two frames.
  int64_t moment = midpoint(order[0], order[1]);
  play(1, moment);
  ParamMessage m;
  const std::string first = LongToChars(frames.front().date) + LongToChars(hmsOf(moment));
  do {
    ASSERT_TRUE(viewer->nextCode(m, "0004"));
  } while (m.GetField(18, "") != first);
  ASSERT_TRUE(m.GetField(2, "") == frames[order[0]].data);
  for (size_t j = 1; j + 1 < order.size(); ++j) {
    const int64_t target = midpoint(order[j], order[j + 1]);
    clock->advanceMilliseconds(target - moment);
    ASSERT_TRUE(nextFrame(hmsOf(moment), m)) << j;
    EXPECT_TRUE(m.GetField(2, "") == frames[order[j]].data) << j;
    moment = msOf(CharsToLong(m.GetField(18, "").substr(4)));
  }
  // Backwards from there, down to the first.
  play(-1, moment);
  for (size_t j = order.size() - 2; j-- > 0;) {
    const int64_t target = midpoint(order[j], order[j + 1]);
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
  const Rewindle& element = *server->players().element(track - 10000);
  EXPECT_EQ(element.intervalMS(), 0);
}

}  // namespace
}  // namespace varnel
