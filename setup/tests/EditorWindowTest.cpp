/*
 * Drives the setup tool's editor window through its buttons, boxes and lists and compares the
 * resulting model, lists and saved files with expected values. The tests share the fixture's
 * window, model, registry and messages; fileAnswer stands for the file dialog's answer, so it is
 * set before an open or save runs. Data goes from widgets through the model into a file, or from a
 * prepared file into the model and onto the pages. References in the model count from 1, with 0
 * for none, while list positions count from 0.
 */
#include "setup/tests/WindowFixture.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "common/CorpConfigFormat.h"
#include "common/SecureHash.h"
#include "setup/ConfigFile.h"
#include "setup/TransferDialog.h"
#include "setup/TransferLogic.h"
#include "setup/VarnelCCConnector.h"

#include <QTest>
#include <QTreeWidgetItemIterator>

namespace varnel::corpsetup::test {
namespace {

// Reads in binary so that no byte is translated. A file that can't be opened gives an empty
// string, so a caller comparing two results has to rule out that both are empty.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes that the independent encoder (Python's struct) writes for a
// JSON description of a configuration.
std::string pythonEncoded(const fs::path& dir, const std::string& json) {
  const fs::path in = dir / "model.json";
  const fs::path out = dir / "python.vgf";
  // The unnamed stream is destroyed at the semicolon, which flushes and closes the file before
  // python3 reads it.
  std::ofstream(in) << json;
  const std::string command =
      "python3 " VARNEL_SETUP_TEST_DATA "/encode_corp.py '" + out.string() + "' < '" + in.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return readFile(out);
}

class EditorWindowTest : public WindowFixture {
 protected:
  EditorWindowTest() : WindowFixture("editor", [] { return std::make_unique<VarnelCCConnector>(); }) {}
};

TEST_F(EditorWindowTest, StartsEmpty) {
  EXPECT_EQ(window->windowTitle(), "Varnel Crporative Setup");
  EXPECT_EQ(model, CorpConfig{});
  EXPECT_TRUE(items("Combo1").isEmpty());
  EXPECT_EQ(list("Combo1")->currentIndex(), -1);
  EXPECT_TRUE(items("Combo2").isEmpty());
  EXPECT_FALSE(shown("Frame2"));
  EXPECT_FALSE(shown("Frame4"));
  EXPECT_TRUE(shown("Frame1"));
  EXPECT_TRUE(shown("Frame3"));
  EXPECT_FALSE(shown("Frame5"));
  // A source needs a server and a view needs a source, so of the four buttons checked just
  // Command1, which adds a server, is enabled.
  EXPECT_TRUE(button("Command1")->isEnabled());
  EXPECT_FALSE(button("Command2")->isEnabled());
  EXPECT_FALSE(button("Command3")->isEnabled());
  EXPECT_FALSE(button("Command5")->isEnabled());
  // The order matters: a view stores its position in this list, so a ViewType of 3 is Image +
  // Event + Event.
  const QStringList types{"Default", "Image + Event", "Image", "Image + Event + Event"};
  EXPECT_EQ(items("Combo5"), types);
  EXPECT_EQ(items("Combo13"), types);
  // Every tab shows its own frames only.
  struct Case {
    int tab;
    std::vector<const char*> visible, hidden;
  };
  const Case cases[] = {{1, {"Frame5"}, {"Frame1", "Frame3", "Frame9", "Frame11"}},
                        {2, {"Frame9"}, {"Frame1", "Frame5", "Frame11"}},
                        {3, {"Frame11"}, {"Frame1", "Frame5", "Frame9"}},
                        {0, {"Frame1", "Frame3"}, {"Frame5", "Frame9", "Frame11"}}};
  for (const Case& k : cases) {
    tab(k.tab);
    for (const char* name : k.visible) EXPECT_TRUE(shown(name)) << k.tab << " " << name;
    for (const char* name : k.hidden) EXPECT_FALSE(shown(name)) << k.tab << " " << name;
  }
}

// A configuration built through the windows saves to the bytes that an
// independent encoder writes for it, and opens to the same lists.
TEST_F(EditorWindowTest, BuiltThroughTheWindowsSavesToTheIndependentEncodersBytes) {
  // The setting is read when a user is added. The first user below replaces this password, the
  // second keeps it.
  registry.Registry_Set(TransferLogic::kRegistryKey, "NewUserPassword", "start123");
  click("Command1");
  type("Text1", "Main");
  type("Text2", "10.0.0.5");
  type("Text3", "9000");
  click("Command1");
  EXPECT_EQ(field("Text1")->text(), "Server 2");
  type("Text1", "Backup");
  // Above 65535, so the stored port is 8765, as in the expected JSON.
  type("Text3", "70000");
  // The new source takes the first server, although Backup is the one selected on the page.
  click("Command3");
  type("Text4", QString::fromUtf8("Kaamera ä"));
  type("Text5", "12");
  click("Command3");
  choose("Combo3", 1);
  type("Text5", "7");

  tab(1);
  ASSERT_TRUE(button("Command5")->isEnabled());
  click("Command5");
  type("Text6", "Hall");
  choose("Combo5", 3);
  EXPECT_EQ(items("Combo6"), (QStringList{"Monitor 1", "Monitor 2", "Monitor 3"}));
  choose("Combo7", 1);
  find<QCheckBox>("Check1")->click();
  EXPECT_TRUE(shown("Frame8"));
  type("Text7", "10");
  type("Text8", "20");
  type("Text9", "300");
  type("Text10", "200");
  choose("Combo6", 1);
  EXPECT_EQ(list("Combo7")->currentIndex(), -1);  // no source yet
  choose("Combo7", 0);
  choose("Combo6", 2);
  type("Text13", "Door");
  choose("Combo7", 0);
  click("Command5");
  type("Text6", "Lobby");
  choose("Combo5", 2);
  choose("Combo7", 1);
  // Position 0 is the entry for no parent, so position 1 stores parent number 1, which is Hall.
  choose("Combo8", 1);

  tab(2);
  click("Command7");
  type("Text11", "admin");
  // List positions aren't bit numbers: item 7 adds 16 and item 4 adds 32, which with a new user's
  // initial 4 makes the 52 expected for admin.
  check("List2", 7, true);                                // Corporative Setup!
  check("List2", 4, true);                                // Playback
  EXPECT_EQ(checkedItems("List1"), std::vector<int>{1});  // the new user's view 2
  check("List1", 0, true);
  click("Command10");
  type("Text12", "secret");
  click("Command9");
  EXPECT_TRUE(field("Text12")->text().isEmpty());  // the password goes nowhere but into the hash
  click("Command7");
  type("Text11", "guest");
  EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();

  const fs::path saved = dir / "built.vgf";
  fileAnswer = QString::fromStdString(saved.string());
  window->mSaveAs_Click();
  // The field order differs from the structs': a source is name, server number, SrcID, while
  // CorpSource has SrcID before the server. A monitor is name, coordinates flag, source, then the
  // coordinates. Passwords go in as text, so the encoder makes the hashes by itself and the
  // comparison covers them too.
  const std::string expected = pythonEncoded(dir, R"({
    "servers": [["Main", "10.0.0.5", 9000], ["Backup", "127.0.0.1", 8765]],
    "sources": [["Kaamera ä", 1, 12], ["Source 2", 2, 7]],
    "views": [["Hall", 3, 0, [["Monitor 1", 1, 2, 10, 20, 300, 200, 1],
                              ["Monitor 2", 0, 1, 0, 0, 0, 0, 1],
                              ["Door", 0, 1, 0, 0, 0, 0, 1]]],
              ["Lobby", 2, 1, [["Monitor 1", 0, 2, 0, 0, 0, 0, 1]]]],
    "users": [["admin", {"password": "secret"}, 52, [1, 2]],
              ["guest", {"password": "start123"}, 4, [2]]]
  })");
  // Two files that can't be read would compare equal as empty strings.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(readFile(saved), expected);

  // Opened in a fresh window, it shows the same.
  const CorpConfig built = model;
  // Constructing a window empties the model, hence the copy taken first. The hooks belong to the
  // window, so the new one gets its own before a message or file dialog can occur.
  window = std::make_unique<EditorWindow>(model, registry, [] { return std::make_unique<VarnelCCConnector>(); });
  window->showMessage = [this](const QString& text) { messages << text; };
  window->chooseFile = [this](bool) { return fileAnswer; };
  window->show();
  EXPECT_EQ(model, CorpConfig{});
  window->mOpen_Click();
  EXPECT_EQ(model, built);
  EXPECT_EQ(items("Combo1"), (QStringList{"Main", "Backup"}));
  EXPECT_EQ(field("Text2")->text(), "10.0.0.5");
  EXPECT_EQ(field("Text3")->text(), "9000");
  EXPECT_EQ(items("Combo2"), (QStringList{QString::fromUtf8("Kaamera ä"), "Source 2"}));
  EXPECT_EQ(field("Text5")->text(), "12");
  EXPECT_EQ(selected("Combo3"), "Main");
  tab(1);
  EXPECT_EQ(items("Combo4"), (QStringList{"Hall", "Lobby"}));
  EXPECT_EQ(selected("Combo5"), "Image + Event + Event");
  EXPECT_EQ(selected("Combo8"), "---");
  EXPECT_EQ(selected("Combo7"), "Source 2");
  EXPECT_EQ(field("Text9")->text(), "300");
  EXPECT_TRUE(find<QCheckBox>("Check1")->isChecked());
  EXPECT_EQ(find<QLabel>("Label14")->text(), "PlayerID: 1");
  choose("Combo4", 1);
  EXPECT_EQ(selected("Combo8"), "Hall");
  tab(2);
  EXPECT_EQ(items("Combo9"), (QStringList{"admin", "guest"}));
  EXPECT_EQ(checkedItems("List2"), (std::vector<int>{2, 4, 7}));
  EXPECT_EQ(checkedItems("List1"), (std::vector<int>{0, 1}));
  // Showing a record can write to the model, as with a port out of range, so the comparison is
  // repeated after the pages were visited.
  EXPECT_EQ(model, built);
  EXPECT_EQ(readFile(saved), *SerializeCorpConfig(model, 0));
  EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
}

CorpConfig hostileModel() {
  CorpConfig c;
  c.CorpServers = {{"S1", "a", -5}, {"S2", "b", 1 << 20}};
  // The last number is the server: 9 lies beyond the two servers, -1 is negative and 0 means none.
  c.CorpSources = {{"far server", 3, 9}, {"negative server", -4, -1}, {"no server", 2, 0}};
  // The third value is the parent. View 1 names itself, views 2 and 3 name each other, 99 and -7
  // name no view, and view 6 is a plain child of view 1. The types 9 and -2 lie outside 0..3, and
  // monitors name sources 50, -3 and 7 where three exist.
  c.CorpViews = {
      {"self", 1, 1, {{"m", 50, 1, true, -1, 70000, 5, 5}, {"n", -3, 1}}},
      {"loop a", 0, 3, {}},
      {"loop b", 9, 2, {{"x", 1, 7}}},
      {"parent beyond", -2, 99, {}},
      {"negative parent", 3, -7, {{"1"}, {"2"}, {"3"}}},
      {"child of self", 2, 1, {{"only", 2, 1}}},
  };
  // Of the first user's view numbers just 3 exists. View 1 is left out, so that it can be deleted
  // later.
  c.CorpUsers = {{"u", "not a hash", -1, {0, -1, 99, 3}}, {"v", "", 0, {}}};
  return c;
}

TEST_F(EditorWindowTest, HostileFilesNeitherHangNorSelectOutsideTheLists) {
  const fs::path file = dir / "hostile.vgf";
  std::ofstream(file, std::ios::binary) << *SerializeCorpConfig(hostileModel(), 0);
  fileAnswer = QString::fromStdString(file.string());
  window->mOpen_Click();
  ASSERT_EQ(model.CorpViews.size(), 6u);
  tab(3);
  QTreeWidget* tree = find<QTreeWidget>("tView");
  int nodes = 0;
  for (QTreeWidgetItemIterator it(tree); *it; ++it) {
    ++nodes;
    tree->setCurrentItem(*it);
  }
  EXPECT_EQ(nodes, 6);  // every view once, loops and strangers at the top
  // View 6 alone hangs below another node, so 6 - 1 remain.
  EXPECT_EQ(tree->topLevelItemCount(), 5);
  tab(0);
  // A source whose server number names no server selects no server, and keeps its number.
  choose("Combo2", 0);
  EXPECT_EQ(list("Combo3")->currentIndex(), -1);
  EXPECT_EQ(model.CorpSources[0].ServerIndex, 9);
  // Showing a server puts its stored port through the rule, so -5 and 1048576 have to be gone
  // after the walk.
  chooseEverything({"Combo1", "Combo2", "Combo3"});
  for (const CorpServer& s : model.CorpServers) EXPECT_TRUE(s.Port >= 0 && s.Port <= 65535);
  tab(1);
  chooseEverything({"Combo4", "Combo6", "Combo7"});
  choose("Combo4", 3);  // parent 99 selects no parent
  EXPECT_EQ(list("Combo8")->currentIndex(), -1);
  EXPECT_EQ(model.CorpViews[3].ParentIndex, 99);
  // Tries each parent for view 4, itself and the members of the loop included; the search for
  // descendants has to end in each case.
  for (int p = 0; p < list("Combo8")->count(); ++p) choose("Combo8", p);
  choose("Combo4", 0);  // its own parent, shown as it is
  EXPECT_EQ(list("Combo8")->currentIndex(), 1);
  for (const CorpView& v : model.CorpViews) EXPECT_TRUE(v.ViewType >= 0 && v.ViewType <= 3) << v.Name;
  tab(2);
  chooseEverything({"Combo9"});

  // Deleting the view that is its own parent leaves its child top level,
  // naming no stranger.
  tab(1);
  choose("Combo4", 0);
  // No user has view 1, so the deletion is accepted. The remaining views move up by one; a kept
  // parent number 1 would then name loop a.
  click("Command6");
  EXPECT_EQ(model.CorpViews.back().Name, "child of self");
  EXPECT_EQ(model.CorpViews.back().ParentIndex, 0);
}

TEST_F(EditorWindowTest, TruncatedFilesGiveTheMessageAndLeaveNothingReachable) {
  // A loaded model first, so the window shows lists the failed open empties.
  fileAnswer = QString::fromStdString((dir / "good.vgf").string());
  std::ofstream(dir / "good.vgf", std::ios::binary) << *SerializeCorpConfig(hostileModel(), 0);
  window->mOpen_Click();
  const std::string whole = *SerializeCorpConfig(hostileModel(), 0);
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{20}, whole.size() / 2, whole.size() - 1}) {
    messages.clear();
    const fs::path file = dir / "cut.vgf";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << whole.substr(0, cut);
    fileAnswer = QString::fromStdString(file.string());
    window->mOpen_Click();
    EXPECT_EQ(messages, QStringList{"Vale faili formaat. "}) << cut;
    // Each page is shown, then its lists and delete buttons are worked with nothing loaded. A
    // handler that used a selection without checking it would index an empty vector.
    for (int t = 0; t < 4; ++t) {
      find<QTabBar>("TabStrip1")->setCurrentIndex(t);
    }
    tab(0);
    chooseEverything({"Combo1", "Combo2", "Combo3"});
    click("Command2");
    click("Command4");
    tab(1);
    chooseEverything({"Combo4", "Combo6", "Combo7", "Combo8"});
    click("Command6");
    tab(2);
    chooseEverything({"Combo9"});
    click("Command8");
  }
  // A name that is no regular file does nothing at all.
  messages.clear();
  // A directory, a missing file and an empty answer, as from a cancelled dialog, have to leave
  // both the model and the messages as they are.
  const CorpConfig before = model;
  fileAnswer = QString::fromStdString(dir.string());
  window->mOpen_Click();
  fileAnswer = QString::fromStdString((dir / "missing.vgf").string());
  window->mOpen_Click();
  fileAnswer.clear();
  window->mOpen_Click();
  window->mSaveAs_Click();
  EXPECT_TRUE(messages.isEmpty());
  EXPECT_EQ(model, before);
}

TEST_F(EditorWindowTest, LongParentLoopsOpenAndShowAtOnce) {
  CorpConfig c;
  c.CorpSources = {{"s", 0, 0}};
  // Builds a single ring: view 1 names 2, view 19999 names 20000, and for i = 20000 the remainder
  // is 0, so the last names 1. The numbers fit in int16_t, which ends at 32767.
  for (int i = 1; i <= 20000; ++i) c.CorpViews.push_back({"v", 0, static_cast<int16_t>(i % 20000 + 1), {}});
  const fs::path file = dir / "loop.vgf";
  std::ofstream(file, std::ios::binary) << *SerializeCorpConfig(c, 0);
  fileAnswer = QString::fromStdString(file.string());
  window->mOpen_Click();
  tab(1);
  // Position 1 is view 2. Position 5 in Combo8 is view 5, whose parents run 6, 7 and so on to
  // 20000, then 1 and 2, so the walk takes 19997 steps to find view 2 above it.
  choose("Combo4", 1);
  choose("Combo8", 5);  // a descendant in the loop: refused, and the walk ends
  EXPECT_EQ(messages.size(), 1);
  tab(3);
  // No view of the ring has a root above it, so each one is shown at the top.
  EXPECT_EQ(find<QTreeWidget>("tView")->topLevelItemCount(), 20000);
}

TEST_F(EditorWindowTest, SavingFailsWithAMessageAndKeepsTheOldFile) {
  // A directory at the target makes the write fail. Its name already has the suffix, so Save As
  // uses it unchanged.
  const fs::path folder = dir / "a-folder.vgf";
  fs::create_directory(folder);
  fileAnswer = QString::fromStdString(folder.string());
  click("Command1");
  window->mSaveAs_Click();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].startsWith("Unable to save the file: "));
  EXPECT_TRUE(fs::is_directory(folder));
}

// Numbers stored in a file are shown whole, beyond the typing limit of
// their box; a shorter one brings the limit back.
TEST_F(EditorWindowTest, StoredSourceIdsAreShownWhole) {
  CorpConfig c;
  c.CorpServers = {{"Main", "10.0.0.5", 8765}};
  c.CorpSources = {{"Wide", 12345, 1}, {"Narrow", 7, 1}};
  const fs::path file = dir / "wide.vgf";
  ASSERT_EQ(SaveConfigFile(c, file.string()).outcome, FileOutcome::Done);
  fileAnswer = QString::fromStdString(file.string());
  window->mOpen_Click();
  ASSERT_EQ(items("Combo2"), (QStringList{"Wide", "Narrow"}));
  EXPECT_EQ(field("Text5")->text(), "12345");
  // The short number brings the limit of four back, so the typed 98765 stops at 9876. The selected
  // 7 is replaced by the first key.
  choose("Combo2", 1);
  EXPECT_EQ(field("Text5")->text(), "7");
  field("Text5")->selectAll();
  QTest::keyClicks(field("Text5"), "98765");
  EXPECT_EQ(field("Text5")->text(), "9876");
  // The limit has to be lifted before the text is set, since QLineEdit cuts longer text and would
  // show 1234.
  choose("Combo2", 0);
  EXPECT_EQ(field("Text5")->text(), "12345");
  EXPECT_EQ(model.CorpSources[0].SrcID, 12345);
  EXPECT_EQ(model.CorpSources[1].SrcID, 9876);
}

// Save As gives a name without a suffix the one the open dialog shows.
TEST_F(EditorWindowTest, SaveAsAddsTheSuffixToANameWithoutOne) {
  click("Command1");
  struct Case {
    const char* typed;
    const char* written;
  };
  const Case cases[] = {{"audit", "audit.vgf"}, {"audit.vgf", "audit.vgf"}, {"audit.old", "audit.old"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    // The first two cases write the same file; without the removal the second could pass on the
    // first one's output.
    fs::remove(dir / k.written);
    fileAnswer = QString::fromStdString((dir / k.typed).string());
    window->mSaveAs_Click();
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(readFile(dir / k.written), *SerializeCorpConfig(model, 0));
  }
  EXPECT_FALSE(fs::exists(dir / "audit"));
}

// At the window's own size, names and addresses of usual length show whole;
// a longer one set from the model shows its start; a typed edit keeps its
// cursor where it is.
TEST_F(EditorWindowTest, NamesAndAddressesShowWholeAndLongOnesTheirStart) {
  CorpConfig c;
  c.CorpServers = {{"Warehouse recorder 12", "10.200.200.200", 8765},
                   {"Main", "recorder-12.example.internal", 8765},
                   {"Far", "camera-recorder-07.warehouse.branch.example.internal", 8765}};
  c.CorpSources = {{"Entrance camera 12", 1, 1}, {"Loading bay camera north side and yard gate", 2, 2}};
  const fs::path file = dir / "names.vgf";
  ASSERT_EQ(SaveConfigFile(c, file.string()).outcome, FileOutcome::Done);
  fileAnswer = QString::fromStdString(file.string());
  window->mOpen_Click();
  // The layout has to be done before the text is measured against the boxes.
  QApplication::processEvents();
  for (int s = 0; s < 2; ++s) {
    choose("Combo1", s);
    choose("Combo2", 0);
    QApplication::processEvents();
    for (const char* name : {"Text1", "Text2", "Text4"}) {
      EXPECT_TRUE(showsWhole(field(name))) << name << " " << field(name)->text().toStdString();
    }
  }
  choose("Combo1", 2);
  choose("Combo2", 1);
  QApplication::processEvents();
  // QLineEdit puts the cursor at the end of text set by code and scrolls to it, so a long text
  // would show its end. A cursor at 0 and near the left edge proves that the start is in view.
  for (const char* name : {"Text2", "Text4"}) {
    QLineEdit* f = field(name);
    EXPECT_EQ(f->cursorPosition(), 0) << name;
    EXPECT_LT(cursorX(f), f->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 2) << name;
  }
  // The handler that shows the record again leaves the cursor where the user types.
  QLineEdit* serverName = field("Text1");
  // Typing a and r after the F of Far gives Farar. Were the cursor put back to 0 after the first
  // key, the result would be rFaar; at the end, Faarr.
  serverName->setCursorPosition(1);
  QTest::keyClicks(serverName, "ar");
  EXPECT_EQ(serverName->text(), "Farar");
  EXPECT_EQ(serverName->cursorPosition(), 3);
  EXPECT_EQ(model.CorpServers[2].Name, "Farar");
}

// The window keeps its size from tab to tab, and each page fits in it.
TEST_F(EditorWindowTest, TabsNeitherGrowTheWindowNorLeaveItGrown) {
  CorpConfig c;
  c.CorpServers = {{"Main office", "10.0.0.5", 8765}};
  c.CorpSources = {{"Entrance", 1, 1}, {"Till 1", 1, 2}};
  c.CorpViews = {{"All cameras", 3, 0, {{"Door", 1, 1, true, 0, 0, 640, 480}, {"Till", 2, 1}}},
                 {"Shop", 1, 1, {{"Monitor 1", 2, 1}}}};
  c.CorpUsers = {{"admin", HashPassword("x"), 4095, {1, 2}}};
  const fs::path file = dir / "sample.vgf";
  ASSERT_EQ(SaveConfigFile(c, file.string()).outcome, FileOutcome::Done);
  fileAnswer = QString::fromStdString(file.string());
  window->mOpen_Click();
  QApplication::processEvents();
  const QSize size = window->size();
  // The second round visits the pages again after each has been shown, which catches a size that a
  // page leaves behind.
  for (int round = 0; round < 2; ++round) {
    for (int t : {1, 2, 3, 0}) {
      SCOPED_TRACE(t);
      tab(t);
      QApplication::processEvents();
      EXPECT_EQ(window->width(), size.width());
      EXPECT_EQ(window->height(), size.height());
      EXPECT_GE(size.width(), window->minimumSizeHint().width());
      EXPECT_GE(size.height(), window->minimumSizeHint().height());
    }
  }
}

// Every page with a sample configuration, as PNG files in the build folder.
TEST_F(EditorWindowTest, RendersEveryPage) {
  CorpConfig c;
  c.CorpServers = {{"Main office", "recorder-01.example.internal", 8765}, {"Warehouse", "10.200.200.200", 9000}};
  c.CorpSources = {{"Entrance", 1, 1}, {"Till 1", 2, 1}, {"Loading bay", 3, 2}};
  c.CorpViews = {{"All cameras", 3, 0, {{"Door", 1, 1, true, 0, 0, 640, 480}, {"Till", 2, 1}, {"Bay", 3, 1}}},
                 {"Shop", 1, 1, {{"Monitor 1", 2, 1}, {"Monitor 2", 1, 1}}},
                 {"Till only", 2, 2, {{"Monitor 1", 2, 1}}},
                 {"Outside", 0, 0, {}}};
  c.CorpUsers = {{"admin", HashPassword("x"), 4095, {1, 2, 3, 4}}, {"cashier", HashPassword("y"), 36, {3}}};
  const fs::path out = VARNEL_SETUP_RENDER_DIR;
  fs::create_directories(out);
  QApplication::processEvents();
  EXPECT_TRUE(window->grab().save(QString::fromStdString((out / "window-at-start.png").string())));
  // The assignment changes no widget; selectTab below brings the new data onto each page.
  model = c;
  const char* names[] = {"servers-and-sources", "views", "users", "views-ex"};
  // At the window's own size, as the tool opens, then widened by hand.
  for (const char* suffix : {"", "-wide"}) {
    if (*suffix != '\0') window->resize(900, 640);
    for (int t = 0; t < 4; ++t) {
      window->selectTab(t);
      if (t == 3) {
        // With no node selected the details would stay hidden. Shop has All cameras as its parent,
        // so child 0 exists.
        QTreeWidget* tree = find<QTreeWidget>("tView");
        tree->expandAll();
        tree->setCurrentItem(tree->topLevelItem(0)->child(0));
      }
      QApplication::processEvents();
      const fs::path file = out / (std::string("page-") + names[t] + suffix + ".png");
      EXPECT_TRUE(window->grab().save(QString::fromStdString(file.string()))) << file;
    }
  }
  // An address longer than the box's typing limit shows whole.
  registry.Registry_Set(TransferLogic::kRegistryKey, "CorpConfAddress", "recorder.example.internal");
  // The dialog takes its address from the registry, so the value is set before it opens.
  window->mSendData_Click();
  QWidget* dialog = reinterpret_cast<QWidget*>(window->transferDialog());
  ASSERT_NE(dialog, nullptr);
  QApplication::processEvents();
  EXPECT_TRUE(dialog->grab().save(QString::fromStdString((out / "transfer-dialog.png").string())));
  EXPECT_TRUE(messages.isEmpty());
}

}  // namespace
}  // namespace varnel::corpsetup::test
