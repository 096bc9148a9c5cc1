// The general settings window and the main window's menu items that open
// the configuration windows, on a server in the test process.

#include "server/windows/Settings.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "platform/Volume.h"
#include "server/process/ServerSettings.h"
#include "server/service/tests/InProcessServer.h"
#include "server/storage/VolumeTable.h"
#include "server/windows/MainWindow.h"
#include "server/windows/SrcTool.h"
#include "server/windows/tests/HiveChanges.h"
#include "server/windows/tests/WindowTestSupport.h"

namespace varnel::testing {
namespace {

// Runs the settings window on a form with a started server. Tests call start() first, open the
// window through GeneralCfg_Click, work its controls by name, and compare the volume records in
// memory with the values in the registry, since some changes reach only the former until OK.
class SettingsWindowTest : public ::testing::Test {
 protected:
  MainForm& start() {
    MainForm& form = server.start();
    window = std::make_unique<Settings>(form);
    // Takes the place of the main window here: each GeneralCfg_Click shows the same window and
    // fills it again from the current settings and records.
    form.onGeneralCfg = [this] {
      window->show();
      window->ShowData();
    };
    return form;
  }
  // The drive of the test's home: the window's list holds it.
  std::string homeDrive() const { return platform::mountPointOf(server.home.path()); }
  void selectDrive(const std::string& drive) {
    auto* list = control<QComboBox>(window.get(), "Drive1");
    const int at = list->findText(QString::fromStdString(drive));
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_GE(at, 0) << drive;
    list->setCurrentIndex(at);
  }
  std::string volumeValue(const std::string& drive) {
    // The fallback tells a value that was never written from a stored 0.
    return server.home.reg().Registry_Get(kRoot + "Volume\\", drive, "<missing>");
  }
  // Needs start() to have run. The index comes from the window, so a drive that is not in its list
  // can be given a record as well.
  VolumeRecord& record(const std::string& drive) {
    MainForm& form = *server.form;
    return form.volumes().record(window->VolumeIndex(drive));
  }

  InProcessServer server;
  // Declared after the server so that it is destroyed first: it was built on the form the server
  // owns.
  std::unique_ptr<Settings> window;
};

TEST_F(SettingsWindowTest, ReservesSwitchAtOnceAndOkWritesThemWithTheFolder) {
  MainForm& form = start();
  const std::string drive = homeDrive();
  ASSERT_FALSE(drive.empty());
  form.GeneralCfg_Click();
  QWidget* w = window.get();
  ASSERT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Settings");
  EXPECT_EQ(text(w, "Text3"), form.settings().ArchPath);
  EXPECT_EQ(control<QLineEdit>(w, "Text3")->cursorPosition(), 0);  // a long folder shows its start
  selectDrive(drive);
  // Changed behind the window's back, so the window has to be filled and the drive selected again
  // before the controls show it.
  record(drive).ReserveMB = 500;
  form.GeneralCfg_Click();
  selectDrive(drive);
  EXPECT_TRUE(control<QCheckBox>(w, "Check2")->isChecked());
  EXPECT_EQ(text(w, "Text4"), "500");
  EXPECT_TRUE(enabled(w, "Text4"));
  const int used = control<QProgressBar>(w, "ProgressBar1")->value();
  const auto space = platform::volumeSpace(drive);
  ASSERT_TRUE(space);
  // The bar holds a whole percent, and the free space may change between the window's reading and
  // this one, hence the tolerance of 1.
  EXPECT_NEAR(used, 100.0 - 100.0 * space->freeMB() / space->totalMB(), 1.0);

  // Off at once, and Cancel does not undo it.
  click(w, "Check2");
  EXPECT_EQ(record(drive).ReserveMB, -500);
  EXPECT_FALSE(enabled(w, "Text4"));
  click(w, "Command2");
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(record(drive).ReserveMB, -500);
  // The switch reached only the record in memory; the registry gets the reserves with OK.
  EXPECT_EQ(volumeValue(drive), "<missing>");

  // OK writes every drive and the folder, the folder with its final "/".
  form.GeneralCfg_Click();
  selectDrive(drive);
  EXPECT_FALSE(control<QCheckBox>(w, "Check2")->isChecked());
  EXPECT_EQ(text(w, "Text4"), "500");
  // Not the selected drive, so its 42 shows that OK writes the other records too.
  record("/mnt/elsewhere").ReserveMB = 42;
  const std::string arch = server.home.path() + "/archive";
  type(w, "Text3", QString::fromStdString(arch));
  // Created just before OK, so the single change counted below has to hold both reserves and the
  // folder.
  HiveChanges changes(server.home.file("registry.hive"));
  click(w, "Command1");
  EXPECT_EQ(window->message(), "");
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(volumeValue(drive), "-500");
  EXPECT_EQ(volumeValue("/mnt/elsewhere"), "42");
  EXPECT_EQ(server.home.get("", "ArchPath"), arch + "/");
  EXPECT_EQ(form.settings().ArchPath, arch + "/");
  // The box is given the stored form of the folder, even though the window is hidden by now.
  EXPECT_EQ(text(w, "Text3"), arch + "/");

  // Back on: the old reserve returns; a typed -50 with the box on is stored
  // and shows the box off next time.
  form.GeneralCfg_Click();
  selectDrive(drive);
  click(w, "Check2");
  EXPECT_EQ(record(drive).ReserveMB, 500);
  // A typed sign is stored as it is, and a negative reserve means off: -50 comes back as an
  // unchecked box with the amount "50".
  type(w, "Text4", "-50");
  click(w, "Command1");
  EXPECT_EQ(volumeValue(drive), "-50");
  form.GeneralCfg_Click();
  selectDrive(drive);
  EXPECT_FALSE(control<QCheckBox>(w, "Check2")->isChecked());
  EXPECT_EQ(text(w, "Text4"), "50");
  // Too many digits cannot be typed; text that is not a number is stored as 0.
  click(w, "Check2");
  // The box was switched on just before, since the reserve can be typed only then. It takes four
  // characters, so the 5 is dropped.
  type(w, "Text4", "12345");
  EXPECT_EQ(text(w, "Text4"), "1234");
  type(w, "Text4", "x");
  click(w, "Command1");
  EXPECT_EQ(volumeValue(drive), "0");
}

TEST_F(SettingsWindowTest, AnEmptyOrRelativeFolderIsRefusedAndNothingIsWritten) {
  MainForm& form = start();
  const std::string arch = form.settings().ArchPath;
  form.GeneralCfg_Click();
  QWidget* w = window.get();
  HiveChanges changes(server.home.file("registry.hive"));
  // The window stays open after the first refusal, so the second text is typed into the same
  // window.
  for (const char* typed : {"", "archive/here"}) {
    type(w, "Text3", typed);
    click(w, "Command1");
    EXPECT_NE(window->message(), "") << typed;
    EXPECT_TRUE(window->isVisible());
  }
  EXPECT_EQ(changes.count(), 0);
  EXPECT_EQ(form.settings().ArchPath, arch);
  // Only the folder in memory has a value: nothing was stored before the refusals, and they must
  // not store it.
  EXPECT_EQ(server.home.get("", "ArchPath"), "");
  // Covers the two frames and what they hold. OK and Cancel stay usable, so the window can still
  // be left.
  window->GeneralEnabled(false);
  for (const char* name : {"Frame3", "Frame2", "Label5", "Text3", "Drive1", "ProgressBar1", "Check2", "Text4"})
    EXPECT_FALSE(control<QWidget>(w, name)->isEnabled()) << name;
  EXPECT_TRUE(enabled(w, "Command1"));
  EXPECT_TRUE(enabled(w, "Command2"));
  window->GeneralEnabled(true);
  // Replaces the refused text with the current folder before the picture is taken.
  window->ShowData();
  shoot(w, "Settings.png");
}

TEST(MainWindowMenuTest, MenuItemsOpenTheWindowsAndQuitUnloadsThem) {
  InProcessServer server;
  MainForm& form = server.start();
  MainWindow main(form);
  main.show();
  auto* sources = main.findChild<QAction*>("SrcConfig");
  auto* general = main.findChild<QAction*>("GeneralCfg");
  ASSERT_NE(sources, nullptr);
  ASSERT_NE(general, nullptr);
  EXPECT_EQ(sources->text(), "Sources");
  EXPECT_EQ(general->text(), "General settings");
  sources->trigger();
  auto* tool = main.findChild<SrcTool*>("SrcTool");
  ASSERT_NE(tool, nullptr);
  EXPECT_TRUE(tool->isVisible());
  sources->trigger();
  // The second trigger has to find the existing window rather than build another beside it.
  EXPECT_EQ(main.findChildren<SrcTool*>().size(), 1) << "one window, shown again";
  general->trigger();
  auto* settings = main.findChild<Settings*>("Settings");
  ASSERT_NE(settings, nullptr);
  EXPECT_TRUE(settings->isVisible());
  EXPECT_EQ(text(settings, "Text3"), form.settings().ArchPath);
  // The close box only hides them.
  tool->close();
  EXPECT_FALSE(tool->isVisible());
  sources->trigger();
  EXPECT_TRUE(tool->isVisible());
  shoot(&main, "MainForm.png");

  int ended = 0;
  form.onEnded = [&](int) { ++ended; };
  main.findChild<QAction*>("Quit")->trigger();
  EXPECT_EQ(ended, 1);
  // Quit hides the window at once but deletes it later, so the pointer may still be used here and
  // not after the next line.
  EXPECT_FALSE(tool->isVisible());
  // Deferred deletions wait for an event loop, and none runs in this test, so they are delivered
  // by hand.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(main.findChildren<SrcTool*>().isEmpty());
  EXPECT_TRUE(main.findChildren<Settings*>().isEmpty());
}

// The darkest text pixel's leftmost column in a widget's picture, -1 when none.
int leftmostInk(QWidget* widget) {
  // Takes the bottom right pixel as the background, so that corner has to be empty. Columns are
  // scanned from the left, and the first one with a pixel more than 60 lightness steps (of 255)
  // away from it, lighter or darker, is returned.
  const QImage image = widget->grab().toImage();
  const QColor background = image.pixelColor(image.width() - 1, image.height() - 1);
  for (int x = 0; x < image.width(); ++x)
    for (int y = 0; y < image.height(); ++y)
      if (qAbs(image.pixelColor(x, y).lightness() - background.lightness()) > 60) return x;
  return -1;
}

// The warning of a drive without a reserve: shown whole on the main window
// after every Apply, logged once until the drive's state changes.
TEST(MainWindowLabelTest, TheCleanupWarningShowsWholeAndIsLoggedOncePerChange) {
  InProcessServer server;
  server.home.addCamera("Door", freeLoopbackPort(), 4);
  MainForm& form = server.start();
  MainWindow main(form);
  main.show();
  const std::string drive = platform::mountPointOf(server.home.path());
  const std::string warning = drive + " kettal puudub 'cleanup' seadistus!!";
  // Reads the log anew at each call and counts only lines equal to the whole warning.
  auto warnings = [&] {
    const auto lines = server.home.logLines();
    return std::count(lines.begin(), lines.end(), warning);
  };
  auto* label = control<QLabel>(&main, "Label1");
  ASSERT_EQ(label->text().toStdString(), warning);
  EXPECT_EQ(warnings(), 1);
  // Lets the window lay itself out and take the new text before it is grabbed.
  QApplication::processEvents();
  // The first character keeps clear of the window's edge.
  EXPECT_GE(leftmostInk(&main), 4);
  shoot(&main, "MainForm-warning.png");

  main.findChild<QAction*>("SrcConfig")->trigger();
  auto* tool = main.findChild<SrcTool*>("SrcTool");
  ASSERT_NE(tool, nullptr);
  const int16_t v = form.volumes().FindVolume(drive);
  ASSERT_GE(v, 1);
  struct Step {
    int32_t reserve;
    long logged;  // warnings in the log after the Apply
    bool shown;
  };
  // Start-up has logged the warning once. Reserve 0 keeps that state, so the count stays 1 while
  // the label is shown; 500 clears the label. -500 is switched off and counts as no reserve, a new
  // change, so 2; going on to 0 changes nothing and stays at 2.
  const Step steps[] = {{0, 1, true}, {0, 1, true}, {500, 1, false}, {500, 1, false}, {-500, 2, true}, {0, 2, true}};
  int interval = 100;
  for (const Step& k : steps) {
    SCOPED_TRACE(k.reserve);
    // Set directly in the record, so it takes effect with the Apply below.
    form.volumes().record(v).ReserveMB = k.reserve;
    // A new interval each time, 101 to 106, so that every Apply carries a changed value.
    type(tool, "Text6", QString::number(++interval));
    click(tool, "Command3");
    ASSERT_EQ(tool->message(), "");
    EXPECT_EQ(warnings(), k.logged);
    EXPECT_EQ(label->text().toStdString(), k.shown ? warning : "");
  }
}

}  // namespace
}  // namespace varnel::testing
