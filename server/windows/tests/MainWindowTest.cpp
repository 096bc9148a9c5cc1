// The windowed program's main window: caption, label and menu items, found
// by their control names, driven through the form.

#include "server/windows/MainWindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>

#include "server/service/tests/InProcessServer.h"

namespace varnel::testing {
namespace {

// Searches all descendants of the window by object name and gives nullptr when there is none.
QAction* item(MainWindow& window, const char* name) { return window.findChild<QAction*>(name); }

TEST(MainWindow, ShowsTheFormsCaptionLabelAndMenu) {
  InProcessServer server;
  // The window is built on the form, so the form comes first. The window is declared after the
  // server and is therefore destroyed before the form that the server owns.
  server.form = std::make_unique<MainForm>(server.process);
  MainWindow window(*server.form);
  EXPECT_EQ(window.windowTitle(), "Varnel2 Service");
  const std::vector<std::pair<const char*, const char*>> items = {{"GeneralCfg", "General settings"},
                                                                  {"SrcConfig", "Sources"},
                                                                  {"UsersCfg", "Users"},
                                                                  {"IIL", "Log Internal Info"},
                                                                  {"Quit", "Quit"}};
  for (const auto& [name, caption] : items) {
    QAction* action = item(window, name);
    ASSERT_NE(action, nullptr) << name;
    EXPECT_EQ(action->text(), caption);
  }
  // Disabled until the start-up ran.
  EXPECT_FALSE(item(window, "SrcConfig")->isEnabled());
  EXPECT_FALSE(item(window, "IIL")->isEnabled());
  EXPECT_TRUE(item(window, "GeneralCfg")->isEnabled());
  // Runs the start-up directly instead of waiting for the timer, so the items can be checked on
  // the next line.
  server.form->ServiceTimer_Timer();
  EXPECT_TRUE(item(window, "SrcConfig")->isEnabled());
  EXPECT_TRUE(item(window, "IIL")->isEnabled());

  item(window, "IIL")->trigger();
  EXPECT_TRUE(server.home.logHas("INTERNAL INFO LOG REQUESTED"));
}

TEST(MainWindow, LabelShowsTheFormsCaption) {
  InProcessServer server;
  server.form = std::make_unique<MainForm>(server.process);
  MainWindow window(*server.form);
  auto* label = window.findChild<QLabel*>("Label1");
  ASSERT_NE(label, nullptr);
  // The form takes code page text: the single byte E0 has to reach the label as U+0105.
  server.form->sources().showLabel("Drive /srv has no reserve \xE0");  // Windows-1257 a-ogonek
  EXPECT_EQ(label->text(), QString::fromUtf8("Drive /srv has no reserve \u0105"));
  // Loading the sources clears it.
  server.form->ServiceTimer_Timer();
  EXPECT_EQ(label->text(), "");
}

TEST(MainWindow, QuitAndClosingUnloadTheForm) {
  // Both ways out must unload the form, and the log tells them apart: the menu item gives
  // UnloadMode=1, closing the window gives 0. Each pass needs its own server because its form ends
  // unloaded.
  for (const bool byMenu : {true, false}) {
    InProcessServer server;
    server.form = std::make_unique<MainForm>(server.process);
    MainWindow window(*server.form);
    int ended = 0;
    // Set before the window is ended, and counted rather than flagged, so that a second call for
    // the same end would show up as 2.
    server.form->onEnded = [&](int code) {
      EXPECT_EQ(code, 0);
      ++ended;
    };
    window.show();
    server.form->ServiceTimer_Timer();
    if (byMenu)
      item(window, "Quit")->trigger();
    else
      window.close();
    EXPECT_TRUE(server.form->unloaded());
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(server.home.logHas(byMenu ? "Form.QueryUnload: UnloadMode=1." : "Form.QueryUnload: UnloadMode=0."));
  }
}

}  // namespace
}  // namespace varnel::testing

int main(int argc, char** argv) {
  // Has to be set before QApplication is built, which picks its platform then. The offscreen
  // platform needs no display; a value already in the environment is kept.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
