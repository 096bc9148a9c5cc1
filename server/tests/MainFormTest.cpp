// The main form's timers, reload and unload on the real event loop.

#include "server/MainForm.h"

#include <gtest/gtest.h>

#include <QSocketNotifier>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/Timer.h"
#include "scripts/IPCScriptController.h"
#include "server/tests/InProcessServer.h"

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
  // and inside a running reload, which both let events run.
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC), 0);
  std::atomic<bool> pumping{true};
  std::thread writer([&] {
    while (pumping.load()) {
      if (::write(pipeFds[1], "x", 1) < 0) {}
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

}  // namespace
}  // namespace varnel::testing
