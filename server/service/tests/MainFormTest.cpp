// The main form's timers, reload and unload on the real event loop.

#include "server/service/MainForm.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <QSocketNotifier>

#include <atomic>
#include <thread>

#include "platform/File.h"
#include "platform/TcpSocket.h"
#include "platform/Timer.h"
#include "scripts/IPCScriptController.h"
#include "server/service/tests/InProcessServer.h"
#include "server/storage/tests/StorageFixtures.h"

namespace varnel::testing {
namespace {

constexpr size_t kImageSize = 8000;

class MainFormRun : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& cam : cameras) {
      ASSERT_TRUE(cam.start(0));
      serveImages(cam, makeImages(16, kImageSize), true, 20);
    }
    server.home.addCamera("Cam1", cameras[0].port(), 1);
    server.home.addCamera("Cam2", cameras[1].port(), 2);
  }

  int busyEngines() {
    int n = 0;
    for (int32_t i = 1; i <= server.form->flowrec().upperBound(); ++i) n += server.form->flowrec()[i].IsFree() ? 0 : 1;
    return n;
  }

  // Every connection's frames are the camera's images from the first one
  // on, with none missing: a run restarts at image 0 only on a new connection.
  void expectNoFrameLost(const std::string& name, int connections) {
    const auto indices = imageIndices(recordedFrames(server.home, name), makeImages(16, kImageSize));
    ASSERT_FALSE(indices.empty());
    int runs = 0;
    for (size_t r = 0; r < indices.size(); ++r) {
      ASSERT_GE(indices[r], 0) << name << " record " << r;
      if (r == 0 || indices[r] != (indices[r - 1] + 1) % 16) {
        EXPECT_EQ(indices[r], 0) << name << " record " << r << " follows " << (r ? indices[r - 1] : -1);
        ++runs;
      }
    }
    EXPECT_LE(runs, connections) << name;
  }

  InProcessServer server;
  tools::FakeCamera cameras[2];
};

TEST_F(MainFormRun, StartUpLoadsAndTheTimersRun) {
  MainForm& form = server.start();
  EXPECT_EQ(form.ListenerState(), 0);
  EXPECT_TRUE(form.menuItemsEnabled());
  EXPECT_TRUE(form.ServiceTimer.enabled());
  EXPECT_TRUE(form.Saver.enabled());
  EXPECT_EQ(busyEngines(), 2);
  ASSERT_TRUE(waitFor([&] { return server.home.framesRecorded("Cam2") > 5 && form.serviceTickCount() >= 1; }));
  EXPECT_TRUE(server.home.logHas("UpdateDBID2Data"));
}

TEST_F(MainFormRun, ReloadWhileTheSaverAndTheFeedRunLosesNoFrameAndTakesEachEngineOnce) {
  MainForm& form = server.start();
  ASSERT_TRUE(waitFor([&] { return server.home.framesRecorded("Cam1") > 5; }));
  // Reloads asked for from a socket event (as a window's click would come)
  // land anywhere: between ticks, inside the saver's pass over the engines
  // and inside a running reload, which both let events run. The index feed
  // runs in between as well.
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC), 0);
  std::atomic<bool> pumping{true};
  std::thread writer([&] {
    while (pumping.load()) {
      if (::write(pipeFds[1], "x", 1) < 0) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  int asked = 0;
  int calls = 0;
  QSocketNotifier notifier(pipeFds[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
    char buf[256];
    while (::read(pipeFds[0], buf, sizeof buf) > 0) {
    }
    if (++calls % 3 == 0) {
      ++asked;
      form.Reload();
    } else {
      form.srcDB().UpdateDBID2Data(form.flowrec(), server.process);  // the feed at any point too
    }
  });
  const bool reloaded = waitFor([&] { return form.reloadCount() >= 40; });
  notifier.setEnabled(false);
  pumping = false;
  writer.join();
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  ASSERT_TRUE(reloaded);
  EXPECT_GE(asked, 40);
  EXPECT_EQ(form.flowrec().upperBound(), 2);
  EXPECT_EQ(busyEngines(), 2);
  EXPECT_EQ(form.srcDB().upperBound(), 2);
  EXPECT_TRUE(form.ServiceTimer.enabled());
  EXPECT_EQ(form.ListenerState(), 0);
  // Each engine keeps recording, once.
  const int before = server.home.framesRecorded("Cam1");
  ASSERT_TRUE(waitFor([&] { return server.home.framesRecorded("Cam1") > before + 10; }));
  ASSERT_TRUE(waitFor([&] { return cameras[0].openConnections() == 1 && cameras[1].openConnections() == 1; }));
  // The objects the last reload made follow their engines' recordings.
  form.srcDB().UpdateDBID2Data(form.flowrec(), server.process);
  for (int32_t k = 1; k <= 2; ++k) {
    ASSERT_TRUE(form.srcDB().entry(k));
    EXPECT_GE(form.srcDB().entry(k)->GetBlockCount(), 1) << k;
  }
  form.Quit_Click();
  ASSERT_TRUE(form.unloaded());
  expectNoFrameLost("Cam1", cameras[0].connectionCount());
  expectNoFrameLost("Cam2", cameras[1].connectionCount());
}

TEST_F(MainFormRun, QuitInsideAHandlerTakesEffectWhenItReturns) {
  MainForm& form = server.start();
  int ended = 0;
  form.onEnded = [&](int code) {
    EXPECT_EQ(code, 0);
    ++ended;
  };
  ASSERT_TRUE(waitFor([&] { return server.home.framesRecorded("Cam1") > 3; }));
  // Asked for while the saver lets events run (the saver's pass is the only
  // handler running then): the saver finishes its pass first.
  platform::Timer quitter;
  quitter.setInterval(5);
  quitter.onTimer = [&] { form.Quit_Click(); };
  quitter.setEnabled(true);
  ASSERT_TRUE(waitFor([&] { return form.unloaded(); }));
  quitter.setEnabled(false);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(busyEngines(), 0);
  EXPECT_FALSE(form.ServiceTimer.enabled());
  EXPECT_FALSE(form.Saver.enabled());
  const auto lines = server.home.logLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Form.QueryUnload: UnloadMode=1.");
  EXPECT_EQ(lines.back(), "Form.Unload.");
  // Nothing runs any more.
  form.Reload();
  form.Saver_Timer();
  EXPECT_EQ(busyEngines(), 0);
  EXPECT_EQ(ended, 1);
}

TEST_F(MainFormRun, QuitDuringAReloadEndsItAndUnloadsAfterIt) {
  MainForm& form = server.start();
  int ended = 0;
  form.onEnded = [&](int) { ++ended; };
  // The engines' release inside the reload raises their debug events
  // synchronously: Quit asked for there, in the middle of the reload.
  auto& engine = form.flowrec()[1];
  auto previous = engine.DebugEvent;
  bool asked = false;
  engine.DebugEvent = [&](uint8_t level, const std::string& text) {
    previous(level, text);
    if (text == "Released." && !asked) {
      asked = true;
      form.Quit_Click();
      EXPECT_FALSE(form.unloaded());  // not while the reload runs
      EXPECT_EQ(ended, 0);
    }
  };
  form.Reload();
  EXPECT_TRUE(asked);
  EXPECT_TRUE(form.unloaded());
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(busyEngines(), 0);  // the reload did not load the sources again
  EXPECT_EQ(form.reloadCount(), 0);
  EXPECT_EQ(server.home.logLines().back(), "Form.Unload.");
}

TEST(MainFormSaver, ChunksOfMoreThanFiftyFramesAreLogged) {
  InProcessServer server;
  tools::FakeCamera burst;
  ASSERT_TRUE(burst.start(0));
  serveImages(burst, makeImages(121, 2000), false, 0);  // all at once
  server.home.addCamera("Cam1", burst.port(), 1);
  server.start();
  ASSERT_TRUE(waitFor([&] { return server.home.framesRecorded("Cam1") >= 120; }));
  int chunks = 0;
  for (const auto& line : server.home.logLines()) {
    const std::string prefix = "Cam1 saved ", suffix = " frame chunk.";
    if (line.rfind(prefix, 0) != 0) continue;
    ASSERT_GT(line.size(), prefix.size() + suffix.size());
    EXPECT_GT(std::stoi(line.substr(prefix.size())), 50) << line;
    EXPECT_EQ(line.substr(line.size() - suffix.size()), suffix);
    ++chunks;
  }
  EXPECT_GE(chunks, 1);
}

TEST_F(MainFormRun, ReloadBeforeTheStartUpDoesNothing) {
  server.form = std::make_unique<MainForm>(server.process);
  server.form->Reload();
  EXPECT_EQ(server.form->flowrec().upperBound(), 0);
  EXPECT_FALSE(server.form->menuItemsEnabled());
  server.form->ServiceTimer_Timer();
  EXPECT_EQ(busyEngines(), 2);
}

TEST_F(MainFormRun, InternalInfoLogListsEverySourcesIndex) {
  MainForm& form = server.start();
  ASSERT_TRUE(waitFor([&] { return server.home.framesRecorded("Cam2") > 3; }));
  form.ServiceTimer_Timer();
  form.IIL_Click();
  const auto lines = server.home.logLines();
  auto at = std::find(lines.begin(), lines.end(), "INTERNAL INFO LOG REQUESTED");
  ASSERT_NE(at, lines.end());
  // The whole text is one line (its line breaks escaped by the log).
  ASSERT_NE(lines.end() - at, 1);
  const std::string& text = at[1];
  EXPECT_EQ(text.rfind("INTERNAL INFO LOG START", 0), 0u);
  size_t blocks = 0;
  for (size_t p = text.find("DB BLOCK INFO: "); p != std::string::npos; p = text.find("DB BLOCK INFO: ", p + 1))
    ++blocks;
  EXPECT_EQ(blocks, 2u);
  EXPECT_EQ(lines.back(), "**********INTERNAL INFO COMPLETED**********");
}

TEST_F(MainFormRun, ScriptThreadErrorsAreLogged) {
  MainForm& form = server.start();
  form.scriptController().onThreadError(7, 3, "bad");
  EXPECT_TRUE(server.home.logHas("IPCThread with id = 7 encountered an error: 3 - bad"));
}

// Housekeeping on the recording drive of Cam1 whose free space is always
// below the reserve, with an old recording there for it to delete.
class MainFormStorage : public MainFormRun {
 protected:
  void SetUp() override {
    MainFormRun::SetUp();
    std::filesystem::create_directories(server.home.dataFolder("Cam1"));
    old = server.home.dataFolder("Cam1") + "/200101000000";
    writeRecording(old, 20200101, 0, 1);
  }
  MainForm& start() {
    MainForm& form = server.start();
    drive = FileUtils().GetPathDrive(server.home.dataFolder("Cam1"));
    auto space = std::make_shared<FakeDriveSpace>();
    space->free = [](const std::string&) { return 10; };
    form.storageCleanup().setDriveSpace(space);
    form.volumes().record(form.volumes().append(drive)).ReserveMB = 1000;
    return form;
  }

  std::string old;
  std::string drive;
};

TEST_F(MainFormStorage, AReloadInsideTheTicksHousekeepingNeverStartsAnotherTick) {
  MainForm& form = start();
  form.ServiceTimer.setEnabled(false);
  while (form.serviceTickCount() != 29) form.ServiceTimer_Timer();
  // A window's Reload arrives while housekeeping lets events run: its
  // click is waiting on a pipe when the tick begins.
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC), 0);
  ASSERT_EQ(::write(pipeFds[1], "x", 1), 1);
  bool reloaded = false;
  bool timerOnInsideTheTick = false;
  QSocketNotifier window(pipeFds[0], QSocketNotifier::Read);
  QObject::connect(&window, &QSocketNotifier::activated, [&] {
    window.setEnabled(false);
    if (!form.tickRunning()) return;
    form.Reload();
    reloaded = true;
    timerOnInsideTheTick = form.ServiceTimer.enabled();
  });
  form.ServiceTimer_Timer();  // the thirtieth: the periodic pass
  EXPECT_TRUE(reloaded);
  EXPECT_FALSE(timerOnInsideTheTick);
  EXPECT_EQ(form.serviceTickCount(), 30);
  EXPECT_FALSE(recordingOnDisk(old));
  // The tick switches the timer on when it ends, and the reload took effect.
  EXPECT_FALSE(form.tickRunning());
  EXPECT_TRUE(form.ServiceTimer.enabled());
  EXPECT_EQ(form.reloadCount(), 1);
  EXPECT_EQ(busyEngines(), 2);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

TEST_F(MainFormStorage, ASaveThatFindsNoSpaceBringsHousekeepingToTheNextTick) {
  MainForm& form = start();
  Flowrec& engine = form.flowrec()[1];
  ASSERT_EQ(engine.SourceName(), "Cam1");
  ASSERT_TRUE(waitFor([&] { return engine.frameQueue().count() > 0; }));
  {
    const platform::ScopedFileFaults full(
        [](platform::FileCall call) { return call == platform::FileCall::Write ? ENOSPC : 0; });
    EXPECT_EQ(engine.ForcedSave(), 0);
  }
  EXPECT_TRUE(recordingOnDisk(old));
  ASSERT_TRUE(form.storageCleanup().cleanupRequested());
  form.ServiceTimer_Timer();
  EXPECT_NE(form.serviceTickCount() % 30, 0);
  EXPECT_TRUE(server.home.logHas("Volume " + drive + " is full: cleanup at once."));
  EXPECT_FALSE(recordingOnDisk(old));
  EXPECT_FALSE(form.storageCleanup().cleanupRequested());
  // Recording goes on in the same recording.
  const int before = server.home.framesRecorded("Cam1");
  ASSERT_TRUE(waitFor([&] { return server.home.framesRecorded("Cam1") > before + 5; }));
}

}  // namespace
}  // namespace varnel::testing

namespace varnel::testing {
namespace {

// The service tick's counted work, driven tick by tick without sources.
TEST(MainFormTicks, CountedWorkRunsEveryTenAndThirtyTicksAndTheCounterWrapsAfterADay) {
  InProcessServer server;
  server.logger.SetLevel(1);
  MainForm& form = server.start();  // the start-up tick counts nothing
  form.ServiceTimer.setEnabled(false);
  EXPECT_EQ(form.serviceTickCount(), 0);
  for (int t = 1; t <= 60; ++t) form.ServiceTimer_Timer();
  EXPECT_EQ(form.serviceTickCount(), 60);
  const auto count = [&](const std::string& text) {
    const auto lines = server.home.logLines();
    return std::count(lines.begin(), lines.end(), text);
  };
  EXPECT_EQ(count("SpaceChecker Event Start"), 2);
  EXPECT_EQ(count("SpaceChecker Event End"), 2);
  EXPECT_EQ(count("UpdateDBID2Data"), 60);
  server.logger.SetLevel(10);  // a day of ticks, quietly
  for (int t = 61; t < 86400; ++t) form.ServiceTimer_Timer();
  EXPECT_EQ(form.serviceTickCount(), 86399);
  server.logger.SetLevel(1);
  form.ServiceTimer_Timer();
  EXPECT_EQ(form.serviceTickCount(), 0);
  EXPECT_EQ(count("SpaceChecker Event Start"), 3);  // the tick that gives 0 counts as a multiple of 30
}

TEST(MainFormTicks, AListenerThatFailedIsRetriedEveryTenTicks) {
  InProcessServer server;
  platform::TcpSocket holder;
  ASSERT_TRUE(holder.Listen(0, "127.0.0.1"));
  server.home.set("", "ListenPort", std::to_string(holder.LocalPort()));
  MainForm& form = server.start();
  form.ServiceTimer.setEnabled(false);
  EXPECT_EQ(form.ListenerState(), 7);
  EXPECT_TRUE(server.home.logContains("StartListenSock Error: "));
  holder.Close();
  for (int t = 1; t < 10; ++t) form.ServiceTimer_Timer();
  EXPECT_EQ(form.ListenerState(), 7);
  form.ServiceTimer_Timer();
  EXPECT_EQ(form.ListenerState(), 0);
  EXPECT_EQ(form.connections().listeningPort(), std::stoi(server.home.get("", "ListenPort")));
}

}  // namespace
}  // namespace varnel::testing
