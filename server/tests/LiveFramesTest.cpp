// Source information and live frames: the main window in this process
// recording a fake camera, clients on plain sockets.
#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <vector>

#include "common/ByteStrings.h"
#include "common/Rights.h"
#include "server/MainForm.h"
#include "server/tests/ClientTestSupport.h"
#include "server/tests/InProcessServer.h"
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
    // The subscription itself re-sends the current frame, which the engine
    // may announce once more; no frame is skipped.
    if (last != 0) {
      EXPECT_TRUE(number == last + 1 || number == last) << number << " after " << last;
    }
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
