/*
 * Checks the editor's pages one rule at a time: what adding, deleting, choosing and typing do to
 * the model, and what the lists show and refuse. A test either clicks its way from an empty model
 * or puts a model in place and has a page shown, which fills the widgets from it. After a direct
 * change to the model a page has to be shown again before its widgets agree, whereas the delete
 * rules read the model at the click. The last test covers the list refill helper on its own,
 * without a window.
 */
#include "setup/tests/WindowFixture.h"

#include <QTest>

#include "common/SecureHash.h"
#include "setup/ControlRules.h"
#include "setup/ToolSettings.h"
#include "setup/TransferLogic.h"

namespace varnel::corpsetup::test {
namespace {

class PagesTest : public WindowFixture {
 protected:
  PagesTest() : WindowFixture("pages") {}

  // Puts a model in place as an opened file does (which shows the first
  // tab, filling the monitors' source list), then shows tab t.
  void load(const CorpConfig& c, int t) {
    model = c;
    // Called even if tab 0 is current: assigning the model changes no widget, and selectTab is
    // what refreshes them.
    window->selectTab(0);
    if (t != 0) window->selectTab(t);
  }
  static CorpConfig sources(int count) {
    CorpConfig c;
    c.CorpServers = {{"S", "a", 1}};
    for (int i = 1; i <= count; ++i) {
      std::string name("Src");
      name += std::to_string(i);
      c.CorpSources.push_back({name, 0, 1});
    }
    return c;
  }
};

TEST_F(PagesTest, ServersAreAddedNamedByCountAndDeletedUnlessUsed) {
  click("Command1");
  EXPECT_EQ(model.CorpServers, (std::vector<CorpServer>{{"Server 1", "127.0.0.1", 8765}}));
  EXPECT_EQ(field("Text1")->text(), "Server 1");
  EXPECT_EQ(field("Text2")->text(), "127.0.0.1");
  EXPECT_EQ(field("Text3")->text(), "8765");
  EXPECT_TRUE(shown("Frame2"));
  EXPECT_TRUE(button("Command2")->isEnabled());
  EXPECT_TRUE(button("Command3")->isEnabled());
  click("Command1");
  click("Command1");
  choose("Combo1", 1);
  click("Command2");
  EXPECT_EQ(items("Combo1"), (QStringList{"Server 1", "Server 3"}));
  EXPECT_EQ(list("Combo1")->currentIndex(), 1);
  // The name comes from the new count, 2 + 1, so Server 3 appears twice; names need not be unique.
  click("Command1");
  EXPECT_EQ(items("Combo1"), (QStringList{"Server 1", "Server 3", "Server 3"}));
  // The last one deleted: the new last is selected.
  click("Command2");
  EXPECT_EQ(selected("Combo1"), "Server 3");
  // A server a source uses stays.
  click("Command3");
  // The new source belongs to the first server, so that is the one to select for the refusal.
  choose("Combo1", 0);
  click("Command2");
  EXPECT_EQ(messages, QStringList{"Seda serverit kustutada ei saa, kuna on olemas allikad mis on temaga seotud"});
  EXPECT_EQ(model.CorpServers.size(), 2u);
  // Deleting the only server hides its properties and disables Delete and Add source.
  model.CorpSources.clear();
  // The widgets still show two servers at this point; selecting the tab brings them in line before
  // the click.
  model.CorpServers.resize(1);
  window->selectTab(0);
  click("Command2");
  EXPECT_TRUE(model.CorpServers.empty());
  EXPECT_FALSE(shown("Frame2"));
  EXPECT_FALSE(button("Command2")->isEnabled());
  EXPECT_FALSE(button("Command3")->isEnabled());
}

TEST_F(PagesTest, NumberFieldsStoreTheirRule) {
  click("Command1");
  click("Command3");
  struct Case {
    const char* field;
    const char* text;
    int32_t stored;
  };
  // Ports above 65535 and text that is no number give 8765; SrcIDs outside
  // 0..65535 give 0.
  const Case cases[] = {{"Text3", "70000", 8765}, {"Text3", "", 8765},       {"Text3", "8a", 8765},
                        {"Text3", "0", 0},        {"Text3", "65535", 65535}, {"Text3", "65536", 8765},
                        {"Text5", "-5", 0},       {"Text5", "9999", 9999},   {"Text5", "x", 0},
                        {"Text5", "12", 12}};
  // Text counts as a number as a whole or not at all: 8a gives 8765, not 8. The fallback depends
  // on the field, so an empty port becomes 8765 while x as a SrcID becomes 0.
  for (const Case& k : cases) {
    type(k.field, k.text);
    const int32_t stored = k.field == std::string("Text3") ? model.CorpServers[0].Port : model.CorpSources[0].SrcID;
    EXPECT_EQ(stored, k.stored) << k.field << " " << k.text;
    EXPECT_EQ(field(k.field)->text(), k.text);  // the typed text stays shown
  }
  // A fifth SrcID character cannot be typed.
  field("Text5")->clear();
  QTest::keyClicks(field("Text5"), "12345");
  EXPECT_EQ(field("Text5")->text(), "1234");
  EXPECT_EQ(model.CorpSources[0].SrcID, 1234);
  // A stored port outside 0..65535 passes through the rule when shown.
  model.CorpServers[0].Port = 70000;
  model.CorpSources[0].SrcID = -3;
  // Showing the record stores the corrected values, so the model changes without an edit: 70000
  // becomes 8765 and -3 becomes 0.
  window->selectTab(0);
  EXPECT_EQ(model.CorpServers[0].Port, 8765);
  EXPECT_EQ(field("Text3")->text(), "8765");
  EXPECT_EQ(model.CorpSources[0].SrcID, 0);
}

TEST_F(PagesTest, SourcesAreDeletedUnlessAMonitorUsesThemOrTheyAreTheLastWithViews) {
  load(sources(1), 0);
  EXPECT_TRUE(button("Command4")->isEnabled());
  // This view has no monitor, so the refusal comes from the rule about the last source alone. The
  // rule reads the model at the click, so no refresh is needed.
  model.CorpViews = {{"V", 0, 0, {}}};
  click("Command4");
  EXPECT_EQ(messages,
            QStringList{QString::fromUtf8("Viimase allika ei saa kustutada kui on defineeritud vähemalt üks vaade.")});
  EXPECT_EQ(model.CorpSources.size(), 1u);
  messages.clear();
  // Now a monitor uses source 1. The second source keeps the rule about the last one out of the
  // way.
  model.CorpViews = {{"V", 2, 0, {{"M", 1}}}};
  model.CorpSources.push_back({"Other", 0, 1});
  window->selectTab(0);
  choose("Combo2", 0);
  click("Command4");
  EXPECT_EQ(messages, QStringList{"Seda allika kustutada ei saa, kuna on olemas monitorid mis on temaga seotud"});
  EXPECT_EQ(model.CorpSources.size(), 2u);
  model.CorpViews.clear();
  click("Command4");
  EXPECT_EQ(items("Combo2"), QStringList{"Other"});
  click("Command4");
  EXPECT_TRUE(model.CorpSources.empty());
  EXPECT_FALSE(button("Command4")->isEnabled());
  EXPECT_FALSE(shown("Frame4"));
}

TEST_F(PagesTest, SourceChoiceStoresTheServerAndANumberBeyondSelectsNothing) {
  CorpConfig c = sources(2);
  c.CorpServers = {{"First", "", 1}, {"Second", "", 2}};
  c.CorpSources[1].ServerIndex = 9;
  load(c, 0);
  EXPECT_EQ(selected("Combo3"), "First");
  choose("Combo2", 1);
  EXPECT_EQ(list("Combo3")->currentIndex(), -1);
  // Showing the source must not write the empty selection back; the number changes when a server
  // is chosen.
  EXPECT_EQ(model.CorpSources[1].ServerIndex, 9);
  choose("Combo3", 1);
  EXPECT_EQ(model.CorpSources[1].ServerIndex, 2);
}

// The source page's refill of the monitor's source list keeps the monitor
// on its source when sources before it are deleted.
TEST_F(PagesTest, MonitorKeepsItsSourceWhenEarlierSourcesAreDeleted) {
  CorpConfig c = sources(4);
  c.CorpViews = {{"V", 2, 0, {{"Monitor 1", 3, 1}}}};
  load(c, 1);
  EXPECT_EQ(selected("Combo7"), "Src3");
  tab(0);
  choose("Combo2", 0);
  // The sources after the removed one move up by one, so the monitor's number 3 has to become 2
  // for it to stay on Src3.
  click("Command4");
  ASSERT_EQ(model.CorpSources.size(), 3u);
  EXPECT_EQ(model.CorpViews[0].Monitors[0].SourceIndex, 2);
  EXPECT_EQ(model.CorpSources[1].Name, "Src3");
  click("Command4");  // Src2, now first
  EXPECT_EQ(model.CorpViews[0].Monitors[0].SourceIndex, 1);
  tab(1);
  EXPECT_EQ(selected("Combo7"), "Src3");
  // A monitor without a source gets the first one when the source list refills.
  model.CorpViews[0].Monitors[0].SourceIndex = 0;
  window->selectTab(1);
  EXPECT_EQ(list("Combo7")->currentIndex(), -1);
  // Showing the source page refills the monitor's source list. Its position -1 becomes 0 under the
  // refill rule, and the click that follows stores source 1.
  tab(0);
  EXPECT_EQ(model.CorpViews[0].Monitors[0].SourceIndex, 1);
}

TEST_F(PagesTest, ViewsTypesAndMonitors) {
  tab(1);
  EXPECT_FALSE(button("Command5")->isEnabled());
  load(sources(2), 1);
  ASSERT_TRUE(button("Command5")->isEnabled());
  click("Command5");
  EXPECT_EQ(model.CorpViews, (std::vector<CorpView>{{"New View", 0, 0, {}}}));
  EXPECT_EQ(selected("Combo5"), "Default");
  EXPECT_EQ(selected("Combo8"), "---");
  EXPECT_FALSE(shown("Frame7"));
  choose("Combo5", 3);
  EXPECT_EQ(items("Combo6"), (QStringList{"Monitor 1", "Monitor 2", "Monitor 3"}));
  EXPECT_EQ(list("Combo6")->currentIndex(), 0);
  EXPECT_TRUE(shown("Frame7"));
  EXPECT_EQ(find<QLabel>("Label14")->text(), "PlayerID: 1");
  // Coordinates: the rule 0..65535, else 0.
  find<QCheckBox>("Check1")->click();
  struct Case {
    const char* text;
    int32_t stored;
  };
  // A refused text doesn't leave the earlier value in place: after 640 is stored, 70000 turns the
  // width into 0.
  const Case cases[] = {{"640", 640}, {"70000", 0}, {"-1", 0}, {"ab", 0}, {"65535", 65535}};
  for (const Case& k : cases) {
    type("Text9", k.text);
    EXPECT_EQ(model.CorpViews[0].Monitors[0].Width, k.stored) << k.text;
  }
  type("Text7", "15");
  // Unticking the box clears the flag and hides the fields but keeps the numbers, so Left is still
  // 15.
  find<QCheckBox>("Check1")->click();
  EXPECT_FALSE(shown("Frame8"));
  EXPECT_FALSE(model.CorpViews[0].Monitors[0].AdditionalData);
  EXPECT_EQ(model.CorpViews[0].Monitors[0].Left, 15);
  // A renamed monitor is stored at once; the list shows it after the view is shown again.
  type("Text13", "Entrance");
  EXPECT_EQ(model.CorpViews[0].Monitors[0].Name, "Entrance");
  EXPECT_EQ(items("Combo6")[0], "Monitor 1");
  choose("Combo4", 0);
  EXPECT_EQ(items("Combo6")[0], "Entrance");
  choose("Combo5", 0);
  EXPECT_TRUE(model.CorpViews[0].Monitors.empty());
  EXPECT_FALSE(shown("Frame7"));
}

TEST_F(PagesTest, ParentChoicesRefuseTheViewItselfAndItsDescendants) {
  CorpConfig c = sources(1);
  c.CorpViews = {{"A", 0, 0, {}}, {"B", 0, 1, {}}, {"C", 0, 2, {}}, {"D", 0, 0, {}}};
  load(c, 1);
  ASSERT_EQ(selected("Combo4"), "A");
  // Position 0 in Combo8 means no parent and position n is view n, so a position there equals the
  // number stored. Combo4 has no such entry, so its position is one less than the view number.
  struct Case {
    int view;    // list position
    int parent;  // Combo8 position
    int16_t stored;
    const char* message;  // nullptr: accepted
  };
  // The rows run in order on the same model. The sixth puts C under D, which is what makes the
  // seventh a loop: D under C, whose parent is D by then.
  const Case cases[] = {
      {0, 1, 0, "Vaade ei saa olla iseenda alamvaateks."},
      {0, 3, 0, "Valitud vaade kulub alamvaadete hulka."},
      {0, 2, 0, "Valitud vaade kulub alamvaadete hulka."},
      {0, 4, 4, nullptr},
      {0, 0, 0, nullptr},
      {2, 4, 4, nullptr},                                   // C under D
      {3, 3, 0, "Valitud vaade kulub alamvaadete hulka."},  // D under its child C
      {1, 0, 0, nullptr},
  };
  for (const Case& k : cases) {
    messages.clear();
    choose("Combo4", k.view);
    const int16_t before = model.CorpViews[static_cast<std::size_t>(k.view)].ParentIndex;
    choose("Combo8", k.parent);
    const int16_t after = model.CorpViews[static_cast<std::size_t>(k.view)].ParentIndex;
    if (k.message) {
      EXPECT_EQ(messages, QStringList{QString::fromLatin1(k.message)}) << k.view << " " << k.parent;
      EXPECT_EQ(after, before);
      // The refused entry was already picked in the list, so the handler has to set the list back
      // to the stored parent.
      EXPECT_EQ(list("Combo8")->currentIndex(), before);
    } else {
      EXPECT_TRUE(messages.isEmpty()) << k.view << " " << k.parent;
      EXPECT_EQ(after, k.stored);
    }
  }
}

TEST_F(PagesTest, ViewDeletionAndUnknownTypes) {
  CorpConfig c = sources(1);
  c.CorpViews = {{"Odd", 7, 0, {{"Kept", 1, 1}}}, {"Used", 0, 0, {}}};
  c.CorpUsers = {{"U", "", 0, {2}}};
  load(c, 1);
  EXPECT_EQ(messages, QStringList{"Unknown view type. Switching to DEFAULT"});
  EXPECT_EQ(model.CorpViews[0].ViewType, 0);
  // An unknown type becomes 0 but its monitor stays, whereas choosing Default in the list removes
  // the monitors.
  EXPECT_EQ(model.CorpViews[0].Monitors.size(), 1u);
  messages.clear();
  choose("Combo4", 1);
  click("Command6");
  EXPECT_EQ(messages,
            QStringList{"Seda vaadet kustutada ei saa, kuna on olemas kasutajad kellele see vaade on lubatud"});
  EXPECT_EQ(model.CorpViews.size(), 2u);
  choose("Combo4", 0);
  // Used moves from number 2 to 1, so the number in the user's list has to follow.
  click("Command6");
  EXPECT_EQ(items("Combo4"), QStringList{"Used"});
  EXPECT_EQ(model.CorpUsers[0].Views, std::vector<int16_t>{1});
}

TEST_F(PagesTest, NewUsersAndTheirRightsViewsAndPasswords) {
  CorpConfig c = sources(1);
  c.CorpViews = {{"V1", 0, 0, {}}, {"V2", 0, 0, {}}};
  load(c, 2);
  EXPECT_FALSE(button("Command8")->isEnabled());
  click("Command7");
  ASSERT_EQ(model.CorpUsers.size(), 1u);
  // The registry holds no password yet, so the default is hashed. Rights 4 mark item 2 of List2;
  // the view is the last one, number 2, at position 1 of List1.
  EXPECT_EQ(model.CorpUsers[0], (CorpUser{"New User", HashPassword(kNewUserPasswordDefault), 4, {2}}));
  EXPECT_EQ(checkedItems("List2"), std::vector<int>{2});
  EXPECT_EQ(checkedItems("List1"), std::vector<int>{1});
  // The setting gives the password of the next new user.
  registry.Registry_Set(TransferLogic::kRegistryKey, kNewUserPasswordValue, "other");
  click("Command7");
  EXPECT_EQ(model.CorpUsers[1].PasswordHash, HashPassword("other"));
  EXPECT_EQ(field("Text11")->text(), "New User");
  // Rights are the marked items' bits.
  for (int i : {2}) check("List2", i, false);
  check("List2", 6, true);
  check("List2", 7, true);
  // Item 2 with its 4 is off. The rest is 16 + 256, not the 64 + 128 that positions 6 and 7 would
  // suggest, so each item carries its own bit.
  EXPECT_EQ(model.CorpUsers[1].Rights, 272);
  // Password entry: OK only with text; it stores the hash and forgets the text.
  EXPECT_FALSE(shown("Text12"));
  click("Command10");
  EXPECT_TRUE(shown("Text12"));
  EXPECT_FALSE(shown("Command10"));
  EXPECT_FALSE(button("Command9")->isEnabled());
  type("Text12", "pa55");
  EXPECT_TRUE(button("Command9")->isEnabled());
  click("Command9");
  EXPECT_EQ(model.CorpUsers[1].PasswordHash, HashPassword("pa55"));
  EXPECT_EQ(model.CorpUsers[1].PasswordHash.size(), 40u);
  EXPECT_TRUE(field("Text12")->text().isEmpty());
  EXPECT_FALSE(shown("Text12"));
  EXPECT_TRUE(shown("Command10"));
  // Another user chosen while the entry is open: closed, nothing stored.
  click("Command10");
  type("Text12", "lost");
  // If the entry stayed open, the next OK would store for this user what was typed for the other.
  choose("Combo9", 0);
  EXPECT_FALSE(shown("Text12"));
  EXPECT_TRUE(field("Text12")->text().isEmpty());
  EXPECT_EQ(model.CorpUsers[0].PasswordHash, HashPassword(kNewUserPasswordDefault));
  // A rename refills the list and keeps the selection.
  type("Text11", "Renamed");
  // The selection has to survive the refill, or further typing would rename another user.
  EXPECT_EQ(items("Combo9"), (QStringList{"Renamed", "New User"}));
  EXPECT_EQ(list("Combo9")->currentIndex(), 0);
  // Delete removes the selected user.
  click("Command8");
  EXPECT_EQ(items("Combo9"), QStringList{"New User"});
  EXPECT_EQ(model.CorpUsers.size(), 1u);
}

TEST_F(PagesTest, StoredRightsAndViewsBeyondTheListsLastUntilTheFirstClick) {
  CorpConfig c;
  c.CorpViews = {{"V1", 0, 0, {}}};
  // The values 128 and 4096 belong to no item, and view 5 doesn't exist.
  c.CorpUsers = {{"U", "H", 4 | 128 | 4096, {1, 5}}};
  load(c, 2);
  EXPECT_EQ(checkedItems("List2"), std::vector<int>{2});
  EXPECT_EQ(checkedItems("List1"), std::vector<int>{0});
  EXPECT_EQ(model.CorpUsers[0].Rights, 4 | 128 | 4096);
  EXPECT_EQ(model.CorpUsers[0].Views, (std::vector<int16_t>{1, 5}));
  // The click rebuilds the rights from the marks alone: 4 + 1 = 5, and 128 and 4096 are lost.
  check("List2", 0, true);
  EXPECT_EQ(model.CorpUsers[0].Rights, 5);
  check("List1", 0, true);  // no change of mark, still a click on the list
  check("List1", 0, false);
  check("List1", 0, true);
  EXPECT_EQ(model.CorpUsers[0].Views, std::vector<int16_t>{1});
}

TEST_F(PagesTest, ViewTreeFollowsTheParents) {
  tab(3);
  EXPECT_EQ(find<QTreeWidget>("tView")->topLevelItemCount(), 0);
  EXPECT_FALSE(button("Command11")->isEnabled());
  EXPECT_FALSE(shown("Frame12"));
  CorpConfig c;
  // C has parent 2, which is B, and B has parent 3, which is A. Both come before their parents in
  // the list, so building the tree can't rely on a parent's node existing already.
  c.CorpViews = {{"C", 2, 2, {}}, {"B", 1, 3, {}}, {"A", 0, 0, {}}, {"D", 0, 0, {}}};
  load(c, 3);
  QTreeWidget* tree = find<QTreeWidget>("tView");
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  QTreeWidgetItem* a = tree->topLevelItem(0);
  EXPECT_EQ(a->text(0), "A");
  EXPECT_EQ(tree->topLevelItem(1)->text(0), "D");
  EXPECT_FALSE(a->isExpanded());
  ASSERT_EQ(a->childCount(), 1);
  EXPECT_EQ(a->child(0)->text(0), "B");
  ASSERT_EQ(a->child(0)->childCount(), 1);
  EXPECT_EQ(a->child(0)->child(0)->text(0), "C");
  EXPECT_TRUE(button("Command11")->isEnabled());
  EXPECT_FALSE(shown("Frame12"));  // no node selected after a rebuild
  tree->setCurrentItem(a->child(0)->child(0));
  EXPECT_TRUE(shown("Frame12"));
  EXPECT_EQ(field("Text19")->text(), "C");
  EXPECT_EQ(selected("Combo13"), "Image");
  EXPECT_EQ(selected("Combo10"), "B");
  // The page just displays: typing, choosing and both buttons have to leave the model as it was.
  const CorpConfig before = model;
  type("Text19", "typed");
  choose("Combo13", 3);
  choose("Combo10", 0);
  click("Command11");
  click("Command12");
  EXPECT_EQ(model, before);
  // A rename on the views tab shows at the next selection of the tree's tab.
  tab(1);
  type("Text6", "Renamed");
  tab(3);
  // Reached from the tree again, as a rebuild may have replaced the items behind a.
  EXPECT_EQ(tree->topLevelItem(0)->child(0)->child(0)->text(0), "Renamed");
}

TEST_F(PagesTest, TextFieldsSelectTheirWholeTextOnFocus) {
  click("Command1");
  // Keyboard focus goes to a widget of the active window; without this the focus handler might not
  // run.
  QApplication::setActiveWindow(window.get());
  for (const char* name : {"Text1", "Text2", "Text3"}) {
    QLineEdit* f = field(name);
    f->setCursorPosition(0);
    f->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(f->selectedText(), f->text()) << name;
    // Two empty texts would also be equal, so the comparison above needs a filled box.
    EXPECT_FALSE(f->text().isEmpty());
  }
}

TEST(ControlRulesTest, RefillAndSelectionRule) {
  struct Case {
    int items;
    int position;
    int selected;
    bool clicked;
  };
  // A position beyond the end selects the last item and a negative one the first: of three items,
  // 5 and 3 give 2, and -7 gives 0. An empty list selects nothing and runs no callback.
  const Case cases[] = {{3, 5, 2, true},  {3, 3, 2, true},    {3, 1, 1, true},  {3, -1, 0, true},
                        {3, -7, 0, true}, {0, -1, -1, false}, {0, 2, -1, false}};
  for (const Case& k : cases) {
    QComboBox list;
    list.addItems({"old", "older"});
    std::vector<std::string> names;
    for (int i = 0; i < k.items; ++i) names.push_back(std::string(1, static_cast<char>('a' + i)));
    int clicks = 0;
    // The counter shows that the callback runs once for the whole refill, not once for each entry
    // added.
    refillList(&list, names, k.position, [&] { ++clicks; });
    EXPECT_EQ(list.count(), k.items);
    EXPECT_EQ(list.currentIndex(), k.selected) << k.items << " " << k.position;
    EXPECT_EQ(clicks, k.clicked ? 1 : 0) << k.items << " " << k.position;
  }
  // Windows-1257 bytes become their characters, and back.
  QComboBox list;
  refillList(&list, {"Kaamera \xE4\xF0"}, 0, nullptr);
  EXPECT_EQ(list.itemText(0), QString::fromUtf8("Kaamera äš"));
  EXPECT_EQ(fromQ(list.itemText(0)), "Kaamera \xE4\xF0");
}

}  // namespace
}  // namespace varnel::corpsetup::test
