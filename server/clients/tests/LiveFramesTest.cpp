// Source information and live frames: the main window in this process
// recording a fake camera, clients on plain sockets.
#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <vector>

#include "common/ByteStrings.h"
#include "common/Rights.h"
#include "components/recordformat/FrameDataType.h"
#include "server/clients/tests/ClientTestSupport.h"
#include "server/service/MainForm.h"
#include "server/service/tests/InProcessServer.h"
#include "tools/fakecam/FakeCamera.h"

namespace varnel {
namespace {

using namespace testing;
using tools::FakeCamera;

constexpr int16_t kSrcId = kCameraSrcId;
const std::string kPassword = "live-pass";

// The server recording the camera, its form loaded.
ServerSetup recording(const FakeCamera& cam) {
  return {.password = kPassword, .cameraPort = cam.port(), .sourceValues = {{"ViewInterval", "10"}}, .start = true};
}

Flowrec& engine(InProcessServer& server) { return server.form->flowrec()[1]; }

bool subscribe(RawClient& c, int16_t id) {
  return loginAs(c, "varnel", HashPassword(kPassword)) == 1 && c.subscribe(id);
}

// A viewer that reads its socket only when told, and at most so many bytes
// at a time, keeping the bytes of an unfinished message.
class PacedViewer {
 public:
  explicit PacedViewer(RawClient& client) : client_(client) {}

  // Takes up to maxBytes of what waits; answers the complete image frames
  // (their numbers) that this completed.
  std::vector<int32_t> take(size_t maxBytes) {
    std::string chunk(maxBytes, '\0');
    size_t got = 0;
    while (got < maxBytes) {
      const ssize_t n = ::recv(client_.fd(), chunk.data() + got, maxBytes - got, MSG_DONTWAIT);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    buffer_.append(chunk, 0, got);
    std::vector<int32_t> numbers;
    ParamMessage m;
    size_t used = 0;
    while (m.ParseFront(buffer_, used) == ParamMessage::kParsed) {
      buffer_.erase(0, used);
      if (m.GetField(4, "") == std::string(1, '\x01')) numbers.push_back(CharsToLong(m.GetField(3, "")));
    }
    return numbers;
  }

 private:
  RawClient& client_;
  std::string buffer_;
};

int32_t currentNumber(InProcessServer& server) {
  uint8_t type = 0;
  std::string data;
  return server.form->flowrec()[1].GetData(type, data);
}

std::vector<FakeCamera::Part> images(int n, size_t size) {
  std::vector<FakeCamera::Part> parts;
  for (int i = 0; i < n; ++i) parts.push_back({"image/jpeg", FakeCamera::makeImage(size, 100 + i)});
  return parts;
}

TEST(LiveFramesTest, InformationBlockAndExactFrameBytes) {
  FakeCamera cam;
  cam.options.parts = images(4, 50000);
  cam.options.loop = true;
  cam.options.partIntervalMs = 20;
  ASSERT_TRUE(cam.start());
  InProcessServer server(recording(cam));
  ASSERT_EQ(server.form->ListenerState(), 0);

  RawClient info(server.port());
  ASSERT_EQ(loginAs(info, "varnel", HashPassword(kPassword)), 1);
  ASSERT_TRUE(info.send("0001"));
  ParamMessage m;
  ASSERT_TRUE(info.next(m));
  EXPECT_EQ(m.GetField(FIELD_MESSAGE, ""), "0002");
  EXPECT_EQ(CharsToInteger(m.GetField(5, "")), 1);
  EXPECT_FALSE(m.HasField(20));  // the fallback model has no sources
  const std::string block = m.GetField(100, "");
  ASSERT_GE(block.size(), 27u);
  EXPECT_EQ(CharsToInteger(block.substr(0, 2)), kSrcId);
  EXPECT_EQ(CharsToLong(block.substr(2, 4)), cam.port());
  EXPECT_EQ(CharsToLong(block.substr(6, 4)), 10);
  EXPECT_EQ(block.substr(18, 7), std::string("\x00\x00\x64\x64\x01\x05\x08", 7));
  const auto flags = static_cast<uint8_t>(block[25]);
  EXPECT_EQ(flags & (1 | 4 | 16 | 32), 1 | 4 | 16 | 32);  // recording, always-set bits, streaming
  EXPECT_EQ(block.substr(26, 5), std::string("\x04"
                                             "Cam1",
                                             5));
  EXPECT_EQ(server.form->connections().record(0).ConnectionType, MODE_INFO);

  RawClient viewer(server.port());
  ASSERT_TRUE(subscribe(viewer, kSrcId));
  std::set<std::string> bodies;
  for (const auto& p : cam.options.parts) bodies.insert(p.body);
  int32_t lastNumber = -1;
  int images = 0;
  while (images < 20) {
    ASSERT_TRUE(viewer.next(m));
    ASSERT_EQ(m.GetField(FIELD_MESSAGE, ""), "0004");
    const uint8_t type = static_cast<uint8_t>(m.GetField(4, "?")[0]);
    if (type != 1) continue;  // before the first image, or the engine's placeholder
    EXPECT_TRUE(bodies.contains(m.GetField(2, "")));
    const int32_t number = CharsToLong(m.GetField(3, ""));
    EXPECT_GT(number, lastNumber);
    lastNumber = number;
    EXPECT_EQ(m.GetField(18, "").size(), 8u);
    EXPECT_EQ(m.GetField(6, "").size(), 1u);
    ++images;
  }
  EXPECT_TRUE(server.log().find("ProcessDataRequest.") != std::string::npos);
}

TEST(LiveFramesTest, SubscribingSendsTheCurrentFrameAtOnce) {
  FakeCamera cam;
  cam.options.parts = images(3, 20000);
  cam.options.parts.push_back({"text/keepalive", ""});  // closes the last image
  ASSERT_TRUE(cam.start());
  InProcessServer server(recording(cam));
  ASSERT_TRUE(platform::runEventLoopUntil(
      [&] {
        uint8_t type = 0;
        std::string data;
        return engine(server).GetData(type, data) == 3;
      },
      kWait));
  // The camera is silent now; the frame comes from the subscription itself.
  RawClient viewer(server.port());
  ASSERT_TRUE(subscribe(viewer, kSrcId));
  ParamMessage m;
  ASSERT_TRUE(viewer.next(m));
  EXPECT_EQ(m.GetField(FIELD_MESSAGE, ""), "0004");
  EXPECT_TRUE(m.GetField(2, "") == cam.options.parts[2].body);
  EXPECT_EQ(CharsToLong(m.GetField(3, "")), 3);
}

// A source that has made no frame yet (its camera connected and is silent)
// shows subscribers no frame: type 0, number 0, empty data, not the
// engine's own placeholder.
TEST(LiveFramesTest, ASourceWithoutAFrameYetSendsAnEmptyFrame) {
  const int silentCamera = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(silentCamera, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silentCamera, 4), 0);
  ASSERT_EQ(::getsockname(silentCamera, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  InProcessServer server({.password = kPassword, .cameraPort = ntohs(addr.sin_port), .start = true});
  uint8_t type = 0;
  std::string data;
  ASSERT_TRUE(platform::runEventLoopUntil(
      [&] { return engine(server).GetData(type, data) == -2 && type == FrameDataType::kPlaceholder; }, kWait));
  RawClient viewer(server.port());
  ASSERT_TRUE(subscribe(viewer, kSrcId));
  ParamMessage m;
  ASSERT_TRUE(viewer.next(m));
  EXPECT_EQ(m.GetField(FIELD_MESSAGE, ""), "0004");
  EXPECT_EQ(m.GetField(4, "?"), std::string(1, '\0'));
  EXPECT_EQ(CharsToLong(m.GetField(3, "")), 0);
  EXPECT_EQ(m.GetField(2, "?"), "");
  EXPECT_EQ(m.GetField(6, "?"), std::string(1, '\0'));
  ::close(silentCamera);
}

// A reader that stops reading: no image frames pile up behind it; text
// frames still go out; once it reads again it gets the newest frame.
TEST(LiveFramesTest, AStalledReaderGetsNoBacklogAndThenTheNewestFrame) {
  FakeCamera cam;
  cam.options.parts = images(4, 50000);
  cam.options.parts.push_back({"text/plain", "register text"});
  cam.options.loop = true;
  cam.options.partIntervalMs = 5;
  ASSERT_TRUE(cam.start());
  InProcessServer server(recording(cam));
  RawClient viewer(server.port(), 32 * 1024);
  ASSERT_TRUE(subscribe(viewer, kSrcId));
  ClientConnections& conns = server.form->connections();
  ASSERT_TRUE(platform::runEventLoopUntil([&] { return conns.record(0).ConnectionType == MODE_LIVE; }, kWait));
  // Stalled: let the camera go on for a while.
  uint8_t type = 0;
  std::string data;
  const int32_t before = engine(server).GetData(type, data);
  int32_t maxPending = 0;
  ASSERT_TRUE(platform::runEventLoopUntil(
      [&] {
        maxPending = std::max(maxPending, conns.record(0).PendingBytes);
        return engine(server).GetData(type, data) > before + 150;
      },
      20s));
  const ClientConnection& c = conns.record(0);
  EXPECT_LE(c.BufferedLength, 50200);
  // Unsent in the server: at most the frame the socket took last plus a few
  // text frames, never a queue of images.
  EXPECT_LE(maxPending, 4 * 50200);
  // The camera stops; the newest frame is the engine's current one.
  cam.stop();
  platform::runEventLoopFor(100ms);
  const int32_t newest = engine(server).GetData(type, data);
  ParamMessage m;
  int texts = 0;
  int received = 0;
  int32_t lastNumber = 0;
  while (viewer.next(m, 1s)) {
    ++received;
    if (static_cast<uint8_t>(m.GetField(4, "?")[0]) == 2) ++texts;
    lastNumber = CharsToLong(m.GetField(3, ""));
  }
  EXPECT_LT(received, newest - before);  // frames were dropped for the stalled reader
  EXPECT_GT(texts, 0);
  EXPECT_EQ(lastNumber, newest);
}

// A viewer that reads one frame's bytes for every five frames of the
// source: what it gets is at most a second old (25 frames of a 25-frame
// camera), not a queue of frames that kept growing in the system's buffers.
// Time is counted in the engine's frames, so the machine's speed does not
// matter.
TEST(LiveFramesTest, AViewerAtAFifthOfTheStreamRateGetsFreshFrames) {
  FakeCamera cam;
  cam.options.parts = images(4, 50000);
  cam.options.loop = true;
  cam.options.partIntervalMs = 40;
  ASSERT_TRUE(cam.start());
  InProcessServer server(recording(cam));
  RawClient viewer(server.port(), 32 * 1024);
  ASSERT_TRUE(subscribe(viewer, kSrcId));
  PacedViewer paced(viewer);
  const int32_t start = currentNumber(server);
  int32_t worstAge = 0;
  int frames = 0;
  for (int step = 1; step <= 60; ++step) {
    ASSERT_TRUE(platform::runEventLoopUntil([&] { return currentNumber(server) >= start + 5 * step; }, kWait));
    for (const int32_t number : paced.take(50100)) {
      ++frames;
      // The first frames show the start, before the system's buffers
      // settled; from then on every frame counts.
      if (step > 20) worstAge = std::max(worstAge, currentNumber(server) - number);
    }
  }
  EXPECT_GE(frames, 30);
  EXPECT_LE(worstAge, 25);
}

// A viewer that stops reading for longer than the system's buffers could
// hold gets, once it reads again, the frame that was on its way when it
// stopped and then the newest frame, not a backlog.
TEST(LiveFramesTest, AfterAStallTheFirstImageIsTheNewest) {
  FakeCamera cam;
  cam.options.parts = images(4, 50000);
  cam.options.loop = true;
  cam.options.partIntervalMs = 10;
  ASSERT_TRUE(cam.start());
  InProcessServer server(recording(cam));
  RawClient viewer(server.port(), 4096);
  ASSERT_TRUE(subscribe(viewer, kSrcId));
  ClientConnections& conns = server.form->connections();
  PacedViewer paced(viewer);
  int got = 0;
  ASSERT_TRUE(platform::runEventLoopUntil(
      [&] {
        got += static_cast<int>(paced.take(1 << 20).size());
        return got >= 5;
      },
      kWait));
  (void)paced.take(1 << 20);  // everything that came so far
  // Stalled for 375 frames (15 s of a 25-frame camera), until the server
  // keeps a frame back for it.
  const int32_t stalledAt = currentNumber(server);
  ASSERT_TRUE(platform::runEventLoopUntil(
      [&] { return currentNumber(server) >= stalledAt + 375 && conns.record(0).BufferedLength > 0; }, 60s));
  const int32_t newest = currentNumber(server);
  std::vector<int32_t> after;
  ASSERT_TRUE(platform::runEventLoopUntil(
      [&] {
        for (const int32_t n : paced.take(1 << 20)) after.push_back(n);
        return std::any_of(after.begin(), after.end(), [&](int32_t n) { return n >= newest - 1; });
      },
      kWait));
  // At most the frame on its way when the stall began comes before it.
  const auto fresh = std::find_if(after.begin(), after.end(), [&](int32_t n) { return n >= newest - 1; });
  const auto old = fresh - after.begin();
  EXPECT_LE(old, 1) << ::testing::PrintToString(after) << " stalled at " << stalledAt << ", newest " << newest;
  if (old == 1) {
    EXPECT_LT(after[0], stalledAt + 5);
  }
}

// Hundreds of silent, garbage-sending and non-reading connections do not
// stop recording or delivery to a reader that keeps up.
TEST(LiveFramesTest, ManyBadConnectionsDoNotStopAGoodReader) {
  FakeCamera cam;
  cam.options.parts = images(4, 50000);
  cam.options.loop = true;
  cam.options.partIntervalMs = 40;
  ASSERT_TRUE(cam.start());
  InProcessServer server(recording(cam));
  std::vector<std::unique_ptr<RawClient>> bad;
  for (int i = 0; i < 100; ++i) {
    bad.push_back(std::make_unique<RawClient>(server.port()));  // silent
    platform::DoEvents();
  }
  for (int i = 0; i < 100; ++i) {
    bad.push_back(std::make_unique<RawClient>(server.port()));
    bad.back()->sendRaw(std::string(1000, static_cast<char>(i)));  // garbage
    platform::DoEvents();
  }
  for (int i = 0; i < 100; ++i) {
    bad.push_back(std::make_unique<RawClient>(server.port(), 8 * 1024));
    ASSERT_TRUE(subscribe(*bad.back(), kSrcId));  // subscribers that never read
  }
  RawClient good(server.port());
  ASSERT_TRUE(subscribe(good, kSrcId));
  uint8_t type = 0;
  std::string data;
  const int32_t start = engine(server).GetData(type, data);
  int32_t last = 0;
  int images = 0;
  ParamMessage m;
  while (images < 50) {
    ASSERT_TRUE(good.next(m));
    if (static_cast<uint8_t>(m.GetField(4, "?")[0]) != 1) continue;
    const int32_t number = CharsToLong(m.GetField(3, ""));
    // Frames come in order (the subscription re-sends the current one,
    // which the engine may announce once more). Which frames a reader gets
    // depends on the machine's pace: the engine announces only the newest
    // frame at each view tick.
    EXPECT_GE(number, last);
    last = number;
    ++images;
  }
  EXPECT_GE(engine(server).GetData(type, data), start + 45);
  EXPECT_TRUE(server.log().find(".ProcessMessage=2") != std::string::npos);
  if (::testing::Test::HasFailure()) {
    const std::string log = server.log();
    size_t at = 0;
    while ((at = log.find("DebugEvent", at)) != std::string::npos) {
      std::cerr << log.substr(log.rfind('\n', at) + 1, log.find('\n', at) - log.rfind('\n', at));
      ++at;
    }
  }
}

}  // namespace
}  // namespace varnel
