#include "setup/tests/WindowFixture.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "common/CorpConfigFormat.h"
#include "common/SecureHash.h"
#include "setup/TransferLogic.h"

namespace varnel::corpsetup::test {
namespace {

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes that the independent encoder (Python's struct) writes for a
// JSON description of a configuration.
std::string pythonEncoded(const fs::path& dir, const std::string& json) {
  const fs::path in = dir / "model.json";
  const fs::path out = dir / "python.vgf";
  std::ofstream(in) << json;
  const std::string command = "python3 " VARNEL_SETUP_TEST_DATA "/encode_corp.py '" + out.string() + "' < '" +
                              in.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return readFile(out);
}

class EditorWindowTest : public WindowFixture {
 protected:
  EditorWindowTest() : WindowFixture("editor") {}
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
  EXPECT_TRUE(button("Command1")->isEnabled());
  EXPECT_FALSE(button("Command2")->isEnabled());
  EXPECT_FALSE(button("Command3")->isEnabled());
  EXPECT_FALSE(button("Command5")->isEnabled());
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
  registry.Registry_Set(TransferLogic::kRegistryKey, "NewUserPassword", "start123");
  click("Command1");
  type("Text1", "Main");
  type("Text2", "10.0.0.5");
  type("Text3", "9000");
  click("Command1");
  EXPECT_EQ(field("Text1")->text(), "Server 2");
  type("Text1", "Backup");
  type("Text3", "70000");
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
  choose("Combo8", 1);

  tab(2);
  click("Command7");
  type("Text11", "admin");
  check("List2", 7, true);  // Corporative Setup!
  check("List2", 4, true);  // Playback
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
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(readFile(saved), expected);

  // Opened in a fresh window, it shows the same.
  const CorpConfig built = model;
  window = std::make_unique<EditorWindow>(model, registry, nullptr);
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
  EXPECT_EQ(model, built);
  EXPECT_EQ(readFile(saved), *SerializeCorpConfig(model, 0));
  EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
}

}  // namespace
}  // namespace varnel::corpsetup::test
