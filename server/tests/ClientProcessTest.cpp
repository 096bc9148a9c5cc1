// The client protocol against the running program: a login, a replaced
// corporate configuration that survives a restart, live frames of its
// camera.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/CorpConfigFormat.h"
#include "platform/tests/SanitizedBuild.h"
#include "server/process/DescriptorLimit.h"
#include "server/process/tests/ServerTestSupport.h"
#include "server/tests/ProgramTestSupport.h"

namespace varnel::testing {
namespace {

TEST(ClientProcess, LoginLiveFramesAndACorporateConfigurationThatSurvivesARestart) {
  tools::FakeCamera camera;
  ASSERT_TRUE(camera.start(0));
  serveImages(camera, makeImages(8, 20000), true, 40);
  ServerHome home;
  home.addCamera("Cam1", camera.port(), 3);
  home.set("", "FallbackPassword", "first-pass");
  const uint16_t port = listenPort(home);

  CorpConfig next;
  next.CorpUsers.push_back({"admin", HashPassword("admin-pass"), 16, {}});
  const std::string nextBytes = SerializeCorpConfig(next, 0).value();
  {
    Program program(home);
    auto client = connectWhenUp(port);
    ASSERT_TRUE(client && client->connected());
    ASSERT_EQ(loginAs(*client, "varnel", HashPassword("first-pass")), 1);
    // Live frames of the program's camera.
    RawClient viewer(port);
    ASSERT_EQ(loginAs(viewer, "varnel", HashPassword("first-pass")), 1);
    ParamMessage m;
    m.SetField(FIELD_MESSAGE, "0003");
    m.SetField(FIELD_NGN_ID, IntegerToChars(3));
    ASSERT_TRUE(viewer.send(m));
    const auto images = makeImages(8, 20000);
    bool sawImage = false;
    for (int i = 0; i < 50 && !sawImage; ++i) {
      ASSERT_TRUE(viewer.next(m));
      sawImage = m.GetField(4, "") == std::string(1, '\x01');
      if (sawImage) {
        EXPECT_NE(std::find(images.begin(), images.end(), m.GetField(2, "")), images.end());
      }
    }
    EXPECT_TRUE(sawImage);
    // The new configuration.
    ParamMessage set;
    set.SetField(FIELD_MESSAGE, "0032");
    set.SetField(20, nextBytes);
    ASSERT_TRUE(client->send(set));
    ASSERT_TRUE(client->next(m));
    EXPECT_EQ(m.GetField(FIELD_MESSAGE, ""), "0033");
    EXPECT_EQ(program.stop(), 0);
  }
  EXPECT_TRUE(readFile(home.file("CorpData.vgf")) == nextBytes);
  {
    Program program(home);
    auto client = connectWhenUp(port);
    ASSERT_TRUE(client && client->connected());
    ASSERT_EQ(loginAs(*client, "admin", HashPassword("admin-pass")), 1);
    ASSERT_TRUE(client->send("0034"));
    ParamMessage m;
    ASSERT_TRUE(client->next(m));
    EXPECT_TRUE(m.GetField(20, "") == nextBytes);
    // The fallback user is gone with the file in force.
    RawClient old(port);
    EXPECT_EQ(loginAs(old, "varnel", HashPassword("first-pass")), 0);
    EXPECT_EQ(program.stop(), 0);
  }
  EXPECT_EQ(home.logContains("first-pass"), false);
}

// Playback from the running program: a player on its camera's source and
// a recorded frame by its time, byte for byte.
TEST(ClientProcess, PlaybackOfWhatTheProgramRecorded) {
  tools::FakeCamera camera;
  ASSERT_TRUE(camera.start(0));
  const auto images = makeImages(8, 20000);
  serveImages(camera, images, true, 40);
  ServerHome home;
  home.addCamera("Cam1", camera.port(), 3);
  home.set("", "FallbackPassword", "play-pass");
  Program program(home);
  auto owner = connectWhenUp(listenPort(home));
  ASSERT_TRUE(owner && owner->connected());
  ASSERT_EQ(loginAs(*owner, "varnel", HashPassword("play-pass")), 1);
  ParamMessage m;
  m.SetField(FIELD_MESSAGE, "0005");
  m.SetField(2, IntegerToChars(3));
  ASSERT_TRUE(owner->send(m));
  ASSERT_TRUE(owner->next(m));
  ASSERT_EQ(m.GetField(FIELD_MESSAGE, ""), "0006");
  ASSERT_EQ(CharsToInteger(m.GetField(5, "")), 1);
  const std::string track = m.GetField(100, "").substr(0, 2);
  // A frame the program wrote, asked for by its stamp once the index knows it.
  std::vector<FileFrame> frames;
  // (Read again until the frame's bytes are in the file as well as its record.)
  ASSERT_TRUE(waitFor([&] {
    frames = readRecordings(home.dataFolder("Cam1"));
    return frames.size() >= 5 && std::find(images.begin(), images.end(), frames[3].data) != images.end();
  }));
  const FileFrame f = frames[3];
  bool served = false;
  ASSERT_TRUE(waitFor([&] {
    ParamMessage request;
    request.SetField(FIELD_MESSAGE, "0029");
    request.SetField(2, td(f.date, f.time));
    request.SetField(FIELD_NGN_ID, track);
    ParamMessage reply;
    if (!owner->send(request) || !owner->next(reply) || reply.GetField(FIELD_MESSAGE, "") != "0030") return true;
    served = reply.GetField(2, "") == f.data && CharsToLong(reply.GetField(3, "")) == f.pos;
    return served;
  }));
  EXPECT_TRUE(served);
  EXPECT_EQ(program.stop(), 0);
}

}  // namespace
}  // namespace varnel::testing

namespace varnel::testing {
namespace {

constexpr bool kSanitized = testing::kSanitizedBuild;

// Under a descriptor limit of 256, floods of idle and then of garbage
// connections: recording goes on without losing a frame, the program does
// not spin, and a client logs in and watches live during and after them.
TEST(ClientProcess, FloodsUnderALowDescriptorLimitKeepRecordingAndLetClientsIn) {
  tools::FakeCamera camera;
  ASSERT_TRUE(camera.start(0));
  const auto images = makeImages(8, 20000);
  serveImages(camera, images, true, 40);
  ServerHome home;
  home.addCamera("Cam1", camera.port(), 3);
  home.set("", "FallbackPassword", "flood-pass");
  const uint16_t port = listenPort(home);
  Program program(home, 256);
  auto first = connectWhenUp(port);
  ASSERT_TRUE(first && first->connected());
  ASSERT_TRUE(waitFor([&] { return home.framesRecorded("Cam1") > 5; }));

  Descriptors flood;
  for (int i = 0; i < 1000; ++i) {
    const int fd = silentConnection(port);
    ASSERT_GE(fd, 0) << i;
    flood.fds.push_back(fd);
  }
  expectLiveImage(port, "flood-pass", 3);
  const std::string garbage(1000, '\x7f');
  for (int i = 0; i < 1000; ++i) {
    const int fd = silentConnection(port);
    ASSERT_GE(fd, 0) << i;
    (void)::send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    flood.fds.push_back(fd);
  }
  expectLiveImage(port, "flood-pass", 3);
  // With the flood still open, the program rests: its CPU time stays a
  // small part of the time passed (a failing accept retried at once would
  // take all of it).
  const double cpuBefore = program.cpuSeconds();
  const auto wallBefore = std::chrono::steady_clock::now();
  platform::runEventLoopFor(std::chrono::seconds(2));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  EXPECT_LT(program.cpuSeconds() - cpuBefore, 0.25 * wall);
  for (const int fd : flood.fds) ::close(fd);
  flood.fds.clear();
  expectLiveImage(port, "flood-pass", 3);
  const int recorded = home.framesRecorded("Cam1");
  ASSERT_TRUE(waitFor([&] { return home.framesRecorded("Cam1") > recorded + 5; }));
  EXPECT_EQ(program.stop(), 0);
  expectNoFrameLost(home, images);
  EXPECT_FALSE(home.logContains("Too many open files"));
  EXPECT_TRUE(home.logContains("closed before login to make room."));
}

// 5,000 connections that never send a byte, opened before and while a
// client logs in: it logs in and watches live all the same.
TEST(ClientProcess, AClientLogsInBesideFiveThousandSilentConnections) {
  if (raiseDescriptorLimit() < 5500) GTEST_SKIP() << "this process may not open 5,500 descriptors";
  tools::FakeCamera camera;
  ASSERT_TRUE(camera.start(0));
  serveImages(camera, makeImages(8, 20000), true, 40);
  ServerHome home;
  home.addCamera("Cam1", camera.port(), 3);
  home.set("", "FallbackPassword", "many-pass");
  const uint16_t port = listenPort(home);
  Program program(home);
  auto first = connectWhenUp(port);
  ASSERT_TRUE(first && first->connected());
  Descriptors silent;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 2500; ++i) {
      const int fd = silentConnection(port);
      ASSERT_GE(fd, 0) << i;
      silent.fds.push_back(fd);
    }
    const auto start = std::chrono::steady_clock::now();
    expectLiveImage(port, "many-pass", 3);
    std::cerr << "logged in and watching after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
              << " ms beside " << silent.fds.size() << " silent connections\n";
  }
  EXPECT_EQ(program.stop(), 0);
}

// What one client can make the program hold: a 64 MiB message of empty
// fields costs at most its own size while it arrives (and is refused), and
// a viewer of a text source that never reads holds at most the 16 MiB
// back-pressure mark, while recording goes on.
TEST(ClientProcess, AManyFieldMessageAndAStalledTextViewerKeepMemoryBounded) {
  if (kSanitized) GTEST_SKIP() << "resident memory of a sanitized program is no measure";
  tools::FakeCamera camera;
  ASSERT_TRUE(camera.start(0));
  camera.options.parts.push_back({"text/plain", std::string(100000, 't')});
  camera.options.loop = true;
  camera.options.partIntervalMs = 5;
  ServerHome home;
  home.addCamera("Cam1", camera.port(), 3);
  home.set("", "FallbackPassword", "mem-pass");
  home.set("Src\\Cam1", "ViewInterval", "10");  // every text frame is announced
  const uint16_t port = listenPort(home);
  Program program(home);
  auto client = connectWhenUp(port);
  ASSERT_TRUE(client && client->connected());
  ASSERT_EQ(loginAs(*client, "varnel", HashPassword("mem-pass")), 1);

  constexpr int64_t kMiB = 1024;  // in KiB
  std::string body;
  body.reserve(64 * 1024 * 1024);
  for (int32_t id = 1; body.size() < 64u * 1024 * 1024; ++id) body += LongToChars(id) + std::string(4, '\0');
  std::string message = "VPM1" + LongToChars(static_cast<int32_t>(body.size())) + body;
  body = std::string();
  program.resetPeak();
  const int64_t before = program.statusKiB("VmRSS");
  ASSERT_TRUE(client->sendRaw(message));
  EXPECT_TRUE(client->waitClosed(std::chrono::seconds(30)));
  const int64_t peak = program.statusKiB("VmHWM");
  std::cerr << "64 MiB of empty fields: peak rise " << (peak - before) / kMiB << " MiB\n";
  EXPECT_LT(peak - before, 96 * kMiB);
  message = std::string();

  RawClient viewer(port, 4096);
  ASSERT_EQ(loginAs(viewer, "varnel", HashPassword("mem-pass")), 1);
  ASSERT_TRUE(viewer.subscribe(3));
  // 100 KB text frames, about a hundred a second: past the mark after a
  // few hundred of them; then 500 more would be 50 MB if they were queued.
  const int parts = camera.partsSent();
  ASSERT_TRUE(waitFor([&] { return camera.partsSent() > parts + 600; }));
  const int64_t held = program.statusKiB("VmRSS");
  ASSERT_TRUE(waitFor([&] { return camera.partsSent() > parts + 1100; }));
  const int64_t later = program.statusKiB("VmRSS");
  std::cerr << "stalled text viewer: " << held / kMiB << " MiB, " << later / kMiB << " MiB after 500 more frames\n";
  EXPECT_LT(later - held, 8 * kMiB);
  EXPECT_TRUE(home.logContains("bytes unsent: text frames wait as the buffered frame."));
  const int recorded = home.framesRecorded("Cam1");
  EXPECT_TRUE(waitFor([&] { return home.framesRecorded("Cam1") > recorded + 10; }));
  EXPECT_EQ(program.stop(), 0);
}

}  // namespace
}  // namespace varnel::testing
