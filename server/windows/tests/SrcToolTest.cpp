// The source window driven through its controls on a server in the test
// process; what it writes is read back from the hive.

#include "server/windows/SrcTool.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "common/StringHelpers.h"
#include "platform/EventLoop.h"
#include "server/service/tests/InProcessServer.h"
#include "server/sources/SourceConfig.h"
#include "server/windows/tests/HiveChanges.h"
#include "server/windows/tests/WindowTestSupport.h"

namespace varnel::testing {
namespace {

constexpr size_t kImageSize = 6000;

class SrcToolTest : public ::testing::Test {
 protected:
  MainForm& start() {
    MainForm& form = server.start();
    tool = std::make_unique<SrcTool>(form);
    form.onSrcConfig = [this] { tool->Switch(-1); };
    return form;
  }
  // A camera source recording into Data/<name>, with a text filter and a camera login.
  void addRecordingCamera(const std::string& name, tools::FakeCamera& cam, int srcId) {
    ASSERT_TRUE(cam.start(0));
    serveImages(cam, makeImages(8, kImageSize), true, 20);
    server.home.addCamera(name, cam.port(), srcId);
    server.home.set("Src\\" + name, "UserName", "viewer");
    server.home.set("Src\\" + name, "Password", "pw");
    server.home.set("Src\\" + name + "\\Filters\\1", "Name", "Kassa");
    server.home.set("Src\\" + name + "\\Filters\\1", "Type", "2");
    server.home.set("Src\\" + name + "\\Filters\\1\\Settings", "FilterId", "3");
  }
  std::string value(const std::string& source, const std::string& name) {
    return server.home.reg().Registry_Get(kRoot + "Src\\" + source, name, "<missing>");
  }
  std::vector<std::string> sourceKeys() {
    std::vector<std::string> keys;
    server.home.reg().RegEnumerateKey(kRoot + "Src\\", keys);
    keys.erase(keys.begin());
    return keys;
  }
  QWidget* w() { return tool.get(); }
  std::string listed(int row) { return control<QListWidget>(w(), "List1")->item(row)->text().toStdString(); }
  int busyEngines() {
    int n = 0;
    for (int32_t i = 1; i <= server.form->flowrec().upperBound(); ++i) n += server.form->flowrec()[i].IsFree() ? 0 : 1;
    return n;
  }

  InProcessServer server;
  std::unique_ptr<SrcTool> tool;
};

TEST_F(SrcToolTest, EveryControlReachesTheHiveAndTheReloadedSource) {
  // A source whose camera does not answer: the record is what matters here.
  server.home.set("Src\\Door", "Address", "127.0.0.1");
  server.home.set("Src\\Door", "Port", std::to_string(freeLoopbackPort()));
  server.home.set("Src\\Door", "SrcID", "4");
  // Without it the first load gives the source a detector filter.
  server.home.set("Src\\Door", "DoMD", "0");
  MainForm& form = start();
  form.SrcConfig_Click();
  ASSERT_TRUE(tool->isVisible());
  EXPECT_EQ(tool->windowTitle(), "Data source properties");
  EXPECT_EQ(text(w(), "Text1"), "Door");
  EXPECT_FALSE(enabled(w(), "Command3"));
  const int32_t reloads = form.reloadCount();

  type(w(), "Text1", "Door 2");
  type(w(), "Text2", "localhost");
  type(w(), "Text3", "8081");
  type(w(), "Text4", "/mjpg HTTP/1.1");
  type(w(), "Text6", "40000");
  click(w(), "Check3");  // Streaming off
  control<QTabBar>(w(), "TabStrip1")->setCurrentIndex(1);
  click(w(), "Check1");  // Save data on
  const std::string folder = server.home.path() + "/rec/door";
  type(w(), "Text8", QString::fromStdString(folder));
  type(w(), "Text7", "250");
  type(w(), "Text15", "12");
  choose(w(), "Combo2", 1);
  type(w(), "Text16", "5");
  control<QTabBar>(w(), "TabStrip1")->setCurrentIndex(2);
  click(w(), "Check2");  // detector on (it was off)
  choose(w(), "Combo3", 0);
  choose(w(), "Combo4", 1);
  click(w(), "Option2");
  type(w(), "Text11", "10");
  type(w(), "Text12", "20");
  type(w(), "Text13", "30");
  type(w(), "Text14", "40");
  type(w(), "Text10", "7");
  type(w(), "Text9", "3");
  choose(w(), "Combo5", 2);
  control<QTabBar>(w(), "TabStrip1")->setCurrentIndex(3);
  click(w(), "Option5");  // OFF
  control<QTimeEdit>(w(), "DTPicker1")->setTime(QTime(6, 30, 0));
  click(w(), "Command6");
  ASSERT_TRUE(enabled(w(), "Command3"));

  HiveChanges changes(server.home.file("registry.hive"));
  // Enter in a field presses OK: apply and hide.
  QTest::keyClick(control<QLineEdit>(w(), "Text9"), Qt::Key_Return);
  EXPECT_FALSE(tool->isVisible());
  EXPECT_EQ(tool->message(), "");
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(form.reloadCount(), reloads + 1);

  EXPECT_EQ(sourceKeys(), std::vector<std::string>{"Door 2"});
  const std::vector<std::pair<const char*, std::string>> expected = {
      {"Url", "/mjpg HTTP/1.1"},
      {"Streaming", "0"},
      {"DBPath", folder},
      {"SaveInterval", "250"},
      {"ViewInterval", "40000"},
      {"PreAllocationBlock", "5"},
      {"FileLimitValue", "12"},
      {"FileLimitType", "1"},
      {"DoSave", "1"},
      {"SrcID", "4"},
      {"MDLeft", "10"},
      {"MDTop", "20"},
      {"MDWidth", "30"},
      {"MDHeight", "40"},
      {"MDType", "0"},
      {"MDCompression", "2"},
      {"MDTrigger", "7"},
      {"MDNoise", "3"},
      {"DoMD", "1"},
      {"MDFullArea", "0"},
      {"Address", "localhost"},
      {"TextFilterID", "3"},
      {"Port", "8081"},
      {"Schedule",
       "02000000"
       "0000000000000000"
       "03"
       "0000000000DAD640"
       "00" +
           [] {
             std::string rest;
             for (int d = 1; d < 7; ++d)
               rest +=
                   "01000000"
                   "0000000000000000"
                   "01";
             return rest;
           }()},
  };
  for (const auto& [name, text] : expected) EXPECT_EQ(value("Door 2", name), text) << name;
  // The record's values, and beside them only the engine's own.
  std::shared_ptr<BvIndexedList<StringValue>> values;
  ASSERT_TRUE(server.home.reg().RegEnumerateStringValues(kRoot + "Src\\Door 2", values));
  SourceRecord r;
  std::vector<std::string> names;
  for (int32_t k = 0; k < values->count(); ++k) names.push_back(values->item(k)->name());
  std::vector<std::string> written;
  for (const auto& [name, text] : SourceRecordValues(r)) written.push_back(name);
  written.push_back("File");
  written.push_back("FileTime");
  std::sort(names.begin(), names.end());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(names, written);

  // The server reloaded the source with the new values.
  const SourceTable& table = form.sources().sourceTable();
  ASSERT_EQ(table.upperBound(), 1);
  EXPECT_EQ(table[1].Name, "Door 2");
  EXPECT_EQ(table[1].SaveInterval, 250);
  EXPECT_EQ(table[1].MDCompression, 2);
  const Flowrec& engine = form.flowrec()[1];
  EXPECT_EQ(engine.SourceName(), "Door 2");
  EXPECT_EQ(engine.GetSaveInterval(), 250);
  EXPECT_EQ(engine.GetSrcID(), 4);
  EXPECT_EQ(engine.DBPath(), folder + "/");
  EXPECT_TRUE(ScratchFolder::exists(folder));

  // Showing it again shows what was stored.
  form.SrcConfig_Click();
  EXPECT_EQ(text(w(), "Text1"), "Door 2");
  EXPECT_EQ(text(w(), "Text7"), "250");
  EXPECT_EQ(control<QComboBox>(w(), "Combo4")->currentText(), "x4");
  EXPECT_TRUE(control<QRadioButton>(w(), "Option2")->isChecked());
  EXPECT_EQ(listed(0), "00:00:00 - 6:30:00  OFF");
}

TEST_F(SrcToolTest, RenameOfARecordingSourceContinuesItsRecordingsWithItsFilters) {
  tools::FakeCamera cam;
  addRecordingCamera("Cam1", cam, 7);
  MainForm& form = start();
  ASSERT_TRUE(waitFor([&] { return server.home.framesRecorded("Cam1") > 5; }));
  ASSERT_TRUE(waitFor([&] { return value("Cam1", "FileTime") != "<missing>"; }));
  const std::string file = value("Cam1", "File");
  ASSERT_NE(file, "<missing>");

  form.SrcConfig_Click();
  type(w(), "Text1", "Gate");
  HiveChanges changes(server.home.file("registry.hive"));
  const int before = server.home.framesRecorded("Cam1");
  click(w(), "Command3");
  EXPECT_EQ(tool->message(), "");
  EXPECT_EQ(changes.count(), 1) << "the rename and the record in one change";
  EXPECT_EQ(sourceKeys(), std::vector<std::string>{"Gate"});
  for (const char* name : {"UserName", "Password", "FileTime"}) EXPECT_NE(value("Gate", name), "<missing>") << name;
  EXPECT_EQ(value("Gate", "Password"), "pw");
  EXPECT_EQ(value("Gate\\Filters\\1", "Name"), "Kassa");
  EXPECT_EQ(value("Gate\\Filters\\1", "Type"), "2");
  EXPECT_EQ(value("Gate\\Filters\\1\\Settings", "FilterId"), "3");
  EXPECT_EQ(value("Gate", "SrcID"), "7");

  // The reloaded engine records under the new name into the same folder.
  EXPECT_EQ(busyEngines(), 1);
  EXPECT_EQ(form.flowrec()[1].SourceName(), "Gate");
  EXPECT_EQ(form.flowrec()[1].GetSrcID(), 7);
  EXPECT_EQ(text(w(), "Text1"), "Gate");
  EXPECT_FALSE(server.home.logContains("Failed to load filter"));
  ASSERT_TRUE(waitFor([&] { return server.home.framesRecorded("Cam1") > before + 5; }));
  // The engine kept its own record of its recording file through the rename.
  EXPECT_NE(value("Gate", "File"), "<missing>");
  const auto frames = imageIndices(recordedFrames(server.home, "Cam1"), makeImages(8, kImageSize));
  for (size_t k = 0; k < frames.size(); ++k) EXPECT_GE(frames[k], 0) << k;
}

TEST_F(SrcToolTest, UnusableNamesAreRefusedAndChangeNothing) {
  tools::FakeCamera cam;
  addRecordingCamera("Cam1", cam, 1);
  server.home.set("Src\\Cam2", "SrcID", "2");
  MainForm& form = start();
  form.SrcConfig_Click();
  ASSERT_EQ(control<QComboBox>(w(), "Combo1")->count(), 2);
  const int32_t reloads = form.reloadCount();
  const std::string before = [&] {
    std::string t;
    server.home.reg().hive().exportText(platform::RegKey::root(), t);
    return t;
  }();
  HiveChanges changes(server.home.file("registry.hive"));
  struct Case {
    QString name;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", "Enter a name for the source."},
      {"CAM2", "Another source is already named CAM2."},
      {"..", "A source name cannot be only dots."},
      {"a\\b", "A source name cannot hold \\, /, : or control characters."},
      {"x/y", "A source name cannot hold \\, /, : or control characters."},
      {QString::fromUtf8("\xE4\xB8\xAD"), "A source name can only hold characters of the Windows-1257 code page."},
  };
  for (const auto& c : cases) {
    type(w(), "Text1", c.name);
    type(w(), "Text3", "81");
    click(w(), "Command1");  // OK: refused, the window stays
    EXPECT_EQ(tool->message().toStdString(), c.message) << c.name.toStdString();
    EXPECT_TRUE(tool->isVisible());
    EXPECT_TRUE(enabled(w(), "Command3"));
  }
  EXPECT_EQ(changes.count(), 0);
  EXPECT_EQ(form.reloadCount(), reloads);
  std::string after;
  server.home.reg().hive().exportText(platform::RegKey::root(), after);
  EXPECT_EQ(after, before);
  // A usable name clears the message.
  type(w(), "Text1", "cam1");
  click(w(), "Command3");
  EXPECT_EQ(tool->message(), "");
  EXPECT_EQ(sourceKeys(), (std::vector<std::string>{"cam1", "Cam2"}));
  EXPECT_EQ(value("cam1\\Filters\\1", "Type"), "2");
  EXPECT_EQ(value("cam1", "Port"), "81");
}

TEST_F(SrcToolTest, AFailedWriteChangesNothingAndTheSourceRecordsOn) {
  tools::FakeCamera cam;
  addRecordingCamera("Cam1", cam, 1);
  MainForm& form = start();
  ASSERT_TRUE(waitFor([&] { return server.home.framesRecorded("Cam1") > 3; }));
  form.SrcConfig_Click();
  type(w(), "Text1", "Gate");
  type(w(), "Text7", "30");
  std::string before;
  server.home.reg().hive().exportText(platform::RegKey::root(), before);
  // No change can take the hive's lock.
  const std::string lock = server.home.file("registry.hive.lock");
  std::filesystem::remove(lock);
  std::filesystem::create_directory(lock);
  click(w(), "Command1");
  EXPECT_TRUE(tool->isVisible());
  EXPECT_TRUE(tool->isEnabled());
  EXPECT_EQ(tool->message().toStdString().rfind("The source could not be written (registry error", 0), 0u)
      << tool->message().toStdString();
  EXPECT_TRUE(enabled(w(), "Command3"));
  EXPECT_EQ(text(w(), "Text1"), "Gate");
  EXPECT_EQ(form.sources().sourceTable()[1].Name, "Cam1");
  EXPECT_EQ(control<QComboBox>(w(), "Combo1")->itemText(0), "Cam1");
  std::string after;
  server.home.reg().hive().exportText(platform::RegKey::root(), after);
  EXPECT_EQ(after, before);
  // The source stopped for the rename records again under its old name.
  EXPECT_EQ(busyEngines(), 1);
  EXPECT_EQ(form.flowrec()[1].SourceName(), "Cam1");
  const int frames = server.home.framesRecorded("Cam1");
  ASSERT_TRUE(waitFor([&] { return server.home.framesRecorded("Cam1") > frames + 3; }));

  // Once the hive takes changes again, the same Apply goes through.
  std::filesystem::remove(lock);
  click(w(), "Command3");
  EXPECT_EQ(tool->message(), "");
  EXPECT_EQ(sourceKeys(), std::vector<std::string>{"Gate"});
  EXPECT_EQ(value("Gate", "SaveInterval"), "30");
}

TEST_F(SrcToolTest, NewDeleteAndCancel) {
  MainForm& form = start();
  form.SrcConfig_Click();
  // No source: an empty list, nothing to delete, nothing to edit.
  EXPECT_EQ(control<QComboBox>(w(), "Combo1")->count(), 0);
  EXPECT_FALSE(enabled(w(), "Command5"));
  EXPECT_FALSE(enabled(w(), "Text1"));
  EXPECT_FALSE(enabled(w(), "Check2"));
  EXPECT_FALSE(enabled(w(), "Command6"));
  click(w(), "Command3");
  EXPECT_TRUE(sourceKeys().empty());

  click(w(), "Command4");
  EXPECT_EQ(text(w(), "Text1"), "Source1");
  EXPECT_EQ(text(w(), "Text2"), "127.0.0.1");
  EXPECT_EQ(text(w(), "Text8"), server.home.path() + "/Data/Source1/");
  EXPECT_TRUE(enabled(w(), "Text1"));
  EXPECT_TRUE(enabled(w(), "Command5"));
  EXPECT_FALSE(enabled(w(), "Command3"));
  click(w(), "Command4");
  EXPECT_EQ(text(w(), "Text1"), "Source2");
  const SourceTable& table = form.sources().sourceTable();
  ASSERT_EQ(table.upperBound(), 2);
  EXPECT_EQ(table[1].SrcID, 1);
  EXPECT_EQ(table[2].SrcID, 2);
  EXPECT_TRUE(sourceKeys().empty());

  // Delete of a record never written touches no key and reloads nothing.
  const int32_t reloads = form.reloadCount();
  HiveChanges changes(server.home.file("registry.hive"));
  click(w(), "Command5");
  EXPECT_EQ(changes.count(), 0);
  EXPECT_EQ(form.reloadCount(), reloads);
  EXPECT_EQ(table.upperBound(), 1);
  EXPECT_EQ(text(w(), "Text1"), "Source1");

  // The path follows the name until the first Apply stores it.
  click(w(), "Check3");
  type(w(), "Text1", "Yard");
  EXPECT_EQ(text(w(), "Text8"), server.home.path() + "/Data/Yard/");
  click(w(), "Command3");
  EXPECT_EQ(sourceKeys(), std::vector<std::string>{"Yard"});
  EXPECT_EQ(value("Yard", "DBPath"), server.home.path() + "/Data/Yard/");
  EXPECT_EQ(value("Yard", "Streaming"), "0");
  EXPECT_EQ(value("Yard", "SrcID"), "1");
  EXPECT_EQ(value("Yard", "PreAllocationBlock"), "600");
  EXPECT_EQ(value("Yard", "Schedule"), std::string(182, '0').replace(0, 182, [] {
    std::string s;
    for (int d = 0; d < 7; ++d)
      s += "01000000"
           "0000000000000000"
           "01";
    return s;
  }()));
  EXPECT_EQ(form.reloadCount(), reloads + 1);
  type(w(), "Text1", "Yard2");
  EXPECT_EQ(text(w(), "Text8"), server.home.path() + "/Data/Yard/");

  // Cancel keeps the edits out of the hive; the next showing drops them.
  click(w(), "Command2");
  EXPECT_FALSE(tool->isVisible());
  EXPECT_EQ(sourceKeys(), std::vector<std::string>{"Yard"});
  form.SrcConfig_Click();
  EXPECT_EQ(text(w(), "Text1"), "Yard");

  // Delete of a stored source removes its key with everything below it.
  server.home.set("Src\\Yard\\Filters\\9", "Type", "1");
  click(w(), "Command5");
  EXPECT_TRUE(sourceKeys().empty());
  EXPECT_TRUE(server.home.reg().keyExists(kRoot + "Src"));
  EXPECT_EQ(form.reloadCount(), reloads + 2);
  EXPECT_EQ(control<QComboBox>(w(), "Combo1")->count(), 0);
}

// After a Delete leaves no source, the greyed pages show no tick or text of it.
TEST_F(SrcToolTest, ADeleteLeavesNothingOfTheSourceOnTheGreyedPages) {
  for (const bool written : {true, false}) {
    SCOPED_TRACE(written ? "a stored source" : "a new record");
    if (written) {
      server.home.set("Src\\Yard", "SrcID", "3");
      server.home.set("Src\\Yard", "Streaming", "1");
      server.home.set("Src\\Yard", "DoSave", "1");
      MainForm& form = start();
      form.SrcConfig_Click();
    } else {
      click(w(), "Command4");
    }
    ASSERT_EQ(control<QComboBox>(w(), "Combo1")->count(), 1);
    for (const char* box : {"Check3", "Check1", "Check2"}) {
      if (!control<QCheckBox>(w(), box)->isChecked()) click(w(), box);
      ASSERT_TRUE(control<QCheckBox>(w(), box)->isChecked()) << box;
    }
    click(w(), "Command5");
    ASSERT_EQ(control<QComboBox>(w(), "Combo1")->count(), 0);
    for (const char* box : {"Check3", "Check1", "Check2"}) {
      EXPECT_FALSE(control<QCheckBox>(w(), box)->isChecked()) << box;
      EXPECT_FALSE(enabled(w(), box)) << box;
    }
    for (const char* box : {"Text1", "Text2", "Text6", "Text8", "Text9"}) EXPECT_EQ(text(w(), box), "") << box;
    EXPECT_FALSE(enabled(w(), "Command3"));
  }
  EXPECT_TRUE(sourceKeys().empty());
  shoot(w(), "SrcTool-after-delete.png");
}

TEST_F(SrcToolTest, ASourceThatDidNotLoadKeepsItsKey) {
  // Loading stops at a filter of unknown type: both records stay unnamed.
  server.home.set("Src\\Broken\\Filters\\1", "Type", "99");
  server.home.set("Src\\Later", "SrcID", "2");
  MainForm& form = start();
  form.SrcConfig_Click();
  ASSERT_EQ(form.sources().sourceTable().upperBound(), 2);
  EXPECT_EQ(form.sources().sourceTable()[1].Name, "");
  HiveChanges changes(server.home.file("registry.hive"));
  click(w(), "Command5");
  click(w(), "Command5");
  EXPECT_EQ(changes.count(), 0);
  EXPECT_EQ(sourceKeys(), (std::vector<std::string>{"Broken", "Later"}));
  EXPECT_EQ(value("Broken\\Filters\\1", "Type"), "99");
}

TEST_F(SrcToolTest, DetectorFieldsFollowTheDetectorAndTheAreaChoice) {
  server.home.set("Src\\Shop", "DoMD", "0");
  server.home.set("Src\\Shop", "MDFullArea", "0");
  server.home.set("Src\\Shop", "MDCompression", "3");
  server.home.set("Src\\Shop", "TextFilterID", "0");
  MainForm& form = start();
  form.SrcConfig_Click();
  auto* frame4 = control<QWidget>(w(), "Frame4");
  auto* left = control<QWidget>(w(), "Text11");
  // Detection off, custom area: the boxes are on inside a frame that is off.
  EXPECT_FALSE(frame4->isEnabled());
  EXPECT_TRUE(left->isEnabledTo(frame4));
  EXPECT_FALSE(left->isEnabled());
  for (const char* name : {"Combo3", "Combo4", "Option1", "Option2", "Text9", "Text10"})
    EXPECT_FALSE(enabled(w(), name)) << name;
  EXPECT_TRUE(enabled(w(), "Combo5"));
  EXPECT_TRUE(enabled(w(), "Check2"));
  // The loader made compression 3 a 4; text filter 0 shows as the first, at
  // once in the table.
  EXPECT_EQ(control<QComboBox>(w(), "Combo4")->currentText(), "x16");
  EXPECT_EQ(control<QComboBox>(w(), "Combo5")->currentIndex(), 0);
  EXPECT_EQ(form.sources().sourceTable()[1].TextFilterID, 1);

  click(w(), "Check2");
  EXPECT_TRUE(left->isEnabled());
  EXPECT_TRUE(enabled(w(), "Combo3"));
  click(w(), "Option1");
  EXPECT_FALSE(left->isEnabled());
  EXPECT_TRUE(frame4->isEnabled());
  type(w(), "Text10", "0");
  click(w(), "Command3");
  EXPECT_EQ(value("Shop", "MDCompression"), "4");
  EXPECT_EQ(value("Shop", "MDTrigger"), "1");
  EXPECT_EQ(value("Shop", "MDFullArea"), "1");
  EXPECT_EQ(value("Shop", "MDLeft"), "0");
  EXPECT_EQ(value("Shop", "DoMD"), "1");
  EXPECT_EQ(value("Shop", "TextFilterID"), "1");
}

// Once a source has filter keys its engine runs them, so the detector page
// edits its motion-detector key: unticking removes the detector the engine
// runs, ticking adds one back with the page's settings, and the page shows
// what the key holds. The old values are written as well.
TEST_F(SrcToolTest, TheDetectorPageTakesEffectOnTheDetectorFilterKey) {
  // Frames the detector cannot decode: each one is a filter error.
  tools::FakeCamera cam;
  ASSERT_TRUE(cam.start(0));
  serveImages(cam, makeImages(8, kImageSize), true, 20);
  server.home.addCamera("Door", cam.port(), 3);
  server.home.set("Src\\Door", "DoMD", "1");
  server.home.set("Src\\Door", "MDTrigger", "4");
  const auto errorLines = [this] {
    int n = 0;
    for (const std::string& line : server.home.logLines())
      n += line.find("Filter chain returned an error") != std::string::npos ? 1 : 0;
    return n;
  };
  MainForm& form = start();
  ASSERT_TRUE(waitFor([&] { return errorLines() > 0; }));
  ASSERT_EQ(value("Door\\Filters\\1", "Type"), "1");
  // However many frames failed, the error is logged once a minute.
  ASSERT_TRUE(waitFor([&] { return server.home.framesRecorded("Door") > 5; }));
  EXPECT_EQ(errorLines(), 1);

  form.SrcConfig_Click();
  control<QTabBar>(w(), "TabStrip1")->setCurrentIndex(2);
  ASSERT_TRUE(control<QCheckBox>(w(), "Check2")->isChecked());
  EXPECT_EQ(text(w(), "Text10"), "4");
  click(w(), "Check2");
  click(w(), "Command3");
  EXPECT_EQ(tool->message(), "");
  EXPECT_FALSE(server.home.reg().keyExists(kRoot + "Src\\Door\\Filters\\1"));
  EXPECT_TRUE(server.home.reg().keyExists(kRoot + "Src\\Door\\Filters"));
  EXPECT_EQ(value("Door", "DoMD"), "0");
  EXPECT_FALSE(control<QCheckBox>(w(), "Check2")->isChecked());
  // The reloaded engine records without a detector: no error any more.
  const int recorded = server.home.framesRecorded("Door");
  ASSERT_TRUE(waitFor([&] { return server.home.framesRecorded("Door") > recorded + 5; }));
  EXPECT_EQ(errorLines(), 1);

  // Ticked again: a detector key with the page's settings, in the first free place.
  server.home.set("Src\\Door\\Filters\\2", "Name", "Kassa");
  server.home.set("Src\\Door\\Filters\\2", "Type", "2");
  server.home.set("Src\\Door\\Filters\\2\\Settings", "FilterId", "3");
  // Shown afresh, the page has the text filter (it would remove it otherwise).
  form.SrcConfig_Click();
  ASSERT_EQ(control<QComboBox>(w(), "Combo5")->currentIndex(), 2);
  click(w(), "Check2");
  type(w(), "Text10", "7");
  choose(w(), "Combo4", 1);
  click(w(), "Command3");
  EXPECT_EQ(tool->message(), "");
  EXPECT_EQ(value("Door\\Filters\\1", "Type"), "1");
  EXPECT_EQ(value("Door\\Filters\\1", "Name"), "Default Motion Detector");
  EXPECT_EQ(value("Door\\Filters\\1\\Settings", "Trigger"), "7");
  EXPECT_EQ(value("Door\\Filters\\1\\Settings", "Compression"), "2");
  EXPECT_EQ(value("Door\\Filters\\2", "Type"), "2");
  EXPECT_EQ(value("Door\\Filters\\2\\Settings", "FilterId"), "3");
  EXPECT_EQ(value("Door", "TextFilterID"), "3");
  EXPECT_EQ(value("Door", "MDTrigger"), "7");
  EXPECT_EQ(value("Door", "DoMD"), "1");
  ASSERT_TRUE(waitFor([&] { return errorLines() > 1; }));

  // The page shows the key's settings, and an Apply of another field keeps them.
  server.home.set("Src\\Door\\Filters\\1\\Settings", "Trigger", "9");
  form.SrcConfig_Click();
  EXPECT_EQ(text(w(), "Text10"), "9");
  type(w(), "Text7", "300");
  click(w(), "Command3");
  EXPECT_EQ(value("Door\\Filters\\1\\Settings", "Trigger"), "9");
  EXPECT_EQ(value("Door", "MDTrigger"), "9");
  EXPECT_EQ(value("Door", "SaveInterval"), "300");
}

// Likewise the text filter list edits the source's text filter key: "None"
// removes it, another filter adds it back, and the list shows what the key
// holds. The old value is written as well.
TEST_F(SrcToolTest, TheTextFilterListTakesEffectOnTheTextFilterKey) {
  // Register text that the text filter 2 rewrites.
  const std::string raw = "A\x1B@\x8E\n";
  const std::string filtered = "A\xC4\r\n";
  tools::FakeCamera cam;
  ASSERT_TRUE(cam.start(0));
  serveImages(cam, makeImages(2, kImageSize), true, 20);
  cam.options.parts.push_back({"text/plain", raw});
  server.home.addCamera("Till", cam.port(), 5);
  server.home.set("Src\\Till", "TextFilterID", "2");
  // The texts recorded from frame `from` on; waits for a few of them.
  const auto textsFrom = [this, &raw, &filtered](size_t from) {
    std::vector<std::string> texts;
    EXPECT_TRUE(waitFor([&] {
      texts.clear();
      const auto frames = recordedFrames(server.home, "Till");
      for (size_t k = from; k < frames.size(); ++k)
        if (frames[k] == raw || frames[k] == filtered) texts.push_back(frames[k]);
      return texts.size() >= 3;
    }));
    return texts;
  };
  const auto framesNow = [this] { return recordedFrames(server.home, "Till").size(); };
  MainForm& form = start();
  ASSERT_EQ(value("Till\\Filters\\1", "Type"), "2");
  ASSERT_EQ(value("Till\\Filters\\1\\Settings", "FilterId"), "2");
  for (const std::string& text : textsFrom(0)) EXPECT_EQ(text, filtered);

  form.SrcConfig_Click();
  control<QTabBar>(w(), "TabStrip1")->setCurrentIndex(2);
  ASSERT_EQ(control<QComboBox>(w(), "Combo5")->currentIndex(), 1);
  choose(w(), "Combo5", 0);  // "None"
  HiveChanges changes(server.home.file("registry.hive"));
  click(w(), "Command3");
  EXPECT_EQ(tool->message(), "");
  EXPECT_EQ(changes.count(), 1);
  EXPECT_FALSE(server.home.reg().keyExists(kRoot + "Src\\Till\\Filters\\1"));
  EXPECT_TRUE(server.home.reg().keyExists(kRoot + "Src\\Till\\Filters"));
  EXPECT_EQ(value("Till", "TextFilterID"), "1");
  EXPECT_EQ(control<QComboBox>(w(), "Combo5")->currentIndex(), 0);
  // The reloaded engine records the register's text as it arrives.
  for (const std::string& text : textsFrom(framesNow())) EXPECT_EQ(text, raw);

  // Chosen again: a text filter key in the first free place.
  choose(w(), "Combo5", 1);
  click(w(), "Command3");
  EXPECT_EQ(tool->message(), "");
  EXPECT_EQ(value("Till\\Filters\\1", "Type"), "2");
  EXPECT_EQ(value("Till\\Filters\\1", "Name"), "Default Text Filter");
  EXPECT_EQ(value("Till\\Filters\\1\\Settings", "FilterId"), "2");
  EXPECT_EQ(value("Till", "TextFilterID"), "2");
  for (const std::string& text : textsFrom(framesNow())) EXPECT_EQ(text, filtered);

  // The list shows the key's filter, and an Apply of another field keeps it.
  server.home.set("Src\\Till\\Filters\\1\\Settings", "FilterId", "4");
  form.SrcConfig_Click();
  EXPECT_EQ(control<QComboBox>(w(), "Combo5")->currentIndex(), 3);
  type(w(), "Text7", "300");
  click(w(), "Command3");
  EXPECT_EQ(value("Till\\Filters\\1\\Settings", "FilterId"), "4");
  EXPECT_EQ(value("Till", "TextFilterID"), "4");
  EXPECT_EQ(value("Till", "SaveInterval"), "300");
  EXPECT_EQ(control<QComboBox>(w(), "Combo5")->currentIndex(), 3);
}

// Apply is off whenever no source is shown, and long texts show their start.
TEST_F(SrcToolTest, ApplyIsOffWithoutASourceAndLongTextsShowTheirStart) {
  MainForm& form = start();
  form.SrcConfig_Click();
  click(w(), "Command4");
  type(w(), "Text2", "10.0.0.9");
  ASSERT_TRUE(enabled(w(), "Command3"));
  click(w(), "Command5");  // never written: removed from the list only
  EXPECT_EQ(control<QComboBox>(w(), "Combo1")->count(), 0);
  EXPECT_FALSE(enabled(w(), "Command3"));

  const std::string url =
      "/axis-cgi/mjpg/video.cgi?camera=1&resolution=1920x1080&compression=30&fps=12"
      "&clock=1&date=1&text=1&textstring=Entrance%20door%20north%20side HTTP/1.0";
  server.home.set("Src\\Gate", "Url", url);
  server.home.set("Src\\Gate", "DBPath", server.home.path() + "/recordings/a/long/folder/for/the/gate/camera/");
  form.Reload();
  form.SrcConfig_Click();
  ASSERT_EQ(text(w(), "Text4"), url);
  QApplication::processEvents();
  for (const char* name : {"Text4", "Text8", "Text1"}) {
    auto* box = control<QLineEdit>(w(), name);
    EXPECT_EQ(box->cursorPosition(), 0) << name;
    EXPECT_LT(box->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(), box->width() / 4) << name;
  }
}

TEST_F(SrcToolTest, SchedulerPageEditsEveryDayUntilApply) {
  server.home.set("Src\\Lobby", "SrcID", "3");
  MainForm& form = start();
  form.SrcConfig_Click();
  EXPECT_EQ(control<QListWidget>(w(), "List1")->count(), 1);
  EXPECT_EQ(listed(0), "00:00:00 - 23:59:59   MD");
  EXPECT_EQ(control<QLabel>(w(), "Label5")->text(), "0:00:00  -");
  EXPECT_TRUE(control<QRadioButton>(w(), "Option4")->isChecked());
  EXPECT_FALSE(enabled(w(), "Command7"));
  EXPECT_TRUE(enabled(w(), "Command6"));

  click(w(), "Option5");
  control<QTimeEdit>(w(), "DTPicker1")->setTime(QTime(5, 0, 0));
  click(w(), "Command6");
  EXPECT_EQ(listed(0), "00:00:00 - 5:00:00  OFF");
  EXPECT_EQ(listed(1), "5:00:00 - 23:59:59 SAVE");
  EXPECT_EQ(control<QLabel>(w(), "Label5")->text(), "5:00:00  -");
  EXPECT_TRUE(control<QRadioButton>(w(), "Option3")->isChecked());
  EXPECT_EQ(control<QTimeEdit>(w(), "DTPicker1")->time(), QTime(23, 59, 59));
  EXPECT_TRUE(enabled(w(), "Command3"));

  // Copy, then Cancel: the stored schedule stays as it was.
  click(w(), "Command8");
  click(w(), "Command2");
  EXPECT_EQ(value("Lobby", "Schedule"), "<missing>");

  // Each day gets its own periods; all seven come back after Apply.
  form.SrcConfig_Click();
  for (int d = 0; d < 7; ++d) {
    choose(w(), "Combo6", d);
    EXPECT_EQ(control<QListWidget>(w(), "List1")->count(), 1) << d;
    click(w(), d % 2 ? "Option6" : "Option3");
    control<QTimeEdit>(w(), "DTPicker1")->setTime(QTime(d + 1, 0, 0));
    click(w(), "Command6");
  }
  choose(w(), "Combo6", 6);
  click(w(), "Command7");  // Sunday back to one period
  // Saturday up to the most periods a day may hold: one more is refused.
  choose(w(), "Combo6", 5);
  for (int s = 2; control<QListWidget>(w(), "List1")->count() < 1000; ++s) {
    control<QTimeEdit>(w(), "DTPicker1")->setTime(QTime(6, 0, 0).addSecs(s));
    click(w(), "Command6");
  }
  control<QTimeEdit>(w(), "DTPicker1")->setTime(QTime(20, 0, 0));
  click(w(), "Command6");
  EXPECT_EQ(control<QListWidget>(w(), "List1")->count(), 1000);
  EXPECT_EQ(tool->message(), "A day can hold at most 1000 periods: remove one first, or set 23:59:59.");
  for (int k = 0; k < 998; ++k) click(w(), "Command7");
  EXPECT_EQ(control<QListWidget>(w(), "List1")->count(), 2);
  click(w(), "Command3");
  std::string expected;
  for (int d = 0; d < 6; ++d) {
    const double start = 3600.0 * (d + 1);
    std::string bytes(reinterpret_cast<const char*>(&start), 8);
    expected +=
        "02000000"
        "0000000000000000" +
        std::string(d % 2 ? "02" : "00") + StrToHex(bytes) + "00";
  }
  expected +=
      "01000000"
      "0000000000000000"
      "00";
  EXPECT_EQ(value("Lobby", "Schedule"), expected);
  // The shown source is decoded again after the reload.
  choose(w(), "Combo6", 1);
  EXPECT_EQ(listed(0), "00:00:00 - 2:00:00  VIEW");
}

// The end time of a period is typed as well as stepped: the whole text
// selected, a typed valid time replaces it.
TEST_F(SrcToolTest, ATypedTimeSetsThePicker) {
  server.home.set("Src\\Lobby", "SrcID", "3");
  MainForm& form = start();
  form.SrcConfig_Click();
  control<QTabBar>(w(), "TabStrip1")->setCurrentIndex(3);
  auto* picker = control<QTimeEdit>(w(), "DTPicker1");
  struct Case {
    const char* typed;
    const char* time;
  };
  const Case cases[] = {{"12:30:00", "12:30:00"}, {"07:05:09", "07:05:09"}, {"00:00:01", "00:00:01"},
                        {"23:59:58", "23:59:58"}, {"123000", "12:30:00"},   {"7:5:9", "07:05:09"},
                        {"12:30:00", "12:30:00"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    picker->setFocus();
    picker->setTime(QTime(23, 59, 59));
    QTest::keyClick(picker, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(picker, QString::fromLatin1(k.typed));
    EXPECT_EQ(picker->time().toString(QStringLiteral("HH:mm:ss")).toStdString(), k.time);
  }
  // The arrow keys step the section the typing ended in.
  QTest::keyClick(picker, Qt::Key_Up);
  EXPECT_EQ(picker->time(), QTime(12, 30, 1));
  click(w(), "Command6");
  EXPECT_EQ(listed(0), "00:00:00 - 12:30:01   MD");
}

TEST_F(SrcToolTest, TheWindowIsDisabledWhileTheServerReloadsAndQuitWaitsForApply) {
  tools::FakeCamera cam;
  addRecordingCamera("Cam1", cam, 1);
  MainForm& form = start();
  int ended = 0;
  form.onEnded = [&](int) { ++ended; };
  bool unloadedWindows = false;
  form.onUnloadWindows = [&] { unloadedWindows = true; };
  form.SrcConfig_Click();
  type(w(), "Text7", "20");
  // Runs inside the reload's pending events, the first place Apply lets them run.
  std::vector<bool> seen;
  platform::postEvent([&] {
    seen = {tool->isEnabled(), enabled(w(), "Command1"), enabled(w(), "Command3"), form.menuItemsEnabled()};
    form.Quit_Click();
    EXPECT_FALSE(form.unloaded()) << "Quit during Apply waits for it";
  });
  click(w(), "Command3");
  ASSERT_EQ(seen.size(), 4u) << "the timer ran inside the reload";
  EXPECT_EQ(seen, (std::vector<bool>{false, false, false, false}));
  EXPECT_TRUE(form.unloaded());
  EXPECT_TRUE(unloadedWindows);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(busyEngines(), 0);
  EXPECT_EQ(value("Cam1", "SaveInterval"), "20");
}

TEST_F(SrcToolTest, PagesRenderWithASampleSource) {
  tools::FakeCamera cam;
  addRecordingCamera("Kassa 1", cam, 1);
  // Longer than its box: the box shows its start.
  server.home.set("Src\\Kassa 1", "Url",
                  "/video.cgi?resolution=1280x720&compression=30&fps=12&text=Kassa%201 HTTP/1.0");
  server.home.set("Src\\Kassa 1", "DoMD", "1");
  server.home.set("Src\\Kassa 1", "MDFullArea", "0");
  // The detector the page shows is the source's detector filter.
  const std::string detector = "Src\\Kassa 1\\Filters\\2";
  server.home.set(detector, "Type", "1");
  const std::pair<const char*, const char*> settings[] = {{"FullArea", "0"}, {"Left", "10"},      {"Top", "20"},
                                                          {"Width", "60"},   {"Height", "50"},    {"Trigger", "3"},
                                                          {"Noise", "5"},    {"Compression", "4"}};
  for (const auto& [name, text] : settings) server.home.set(detector + "\\Settings", name, text);
  server.home.set("Src\\Kassa 1", "Schedule",
                  "03000000"
                  "0000000000000000"
                  "03"
                  "00000000008ADB40"
                  "00"
                  "000000000018E540"
                  "01"
                  "01000000"
                  "0000000000000000"
                  "01"
                  "01000000"
                  "0000000000000000"
                  "01"
                  "01000000"
                  "0000000000000000"
                  "01"
                  "01000000"
                  "0000000000000000"
                  "01"
                  "01000000"
                  "0000000000000000"
                  "02"
                  "01000000"
                  "0000000000000000"
                  "03");
  server.home.set("Src\\Yard", "SrcID", "2");
  MainForm& form = start();
  form.SrcConfig_Click();
  const char* pages[] = {"general", "database", "detector", "scheduler"};
  for (int p = 0; p < 4; ++p) {
    control<QTabBar>(w(), "TabStrip1")->setCurrentIndex(p);
    EXPECT_TRUE(control<QWidget>(w(), p == 0   ? "Frame1"
                                      : p == 1 ? "Frame2"
                                      : p == 2 ? "Frame3"
                                               : "Frame5")
                    ->isVisible());
    shoot(w(), std::string("SrcTool-") + pages[p] + ".png");
  }
  EXPECT_EQ(listed(0), "00:00:00 - 7:50:00  OFF");
  EXPECT_EQ(listed(2), "12:00:00 - 23:59:59   MD");
}

}  // namespace
}  // namespace varnel::testing
