// The tool's transfers against the recording server's own connection layer,
// sessions and corporate data, listening on loopback.

#include "setup/tests/WindowFixture.h"

#include <QProgressBar>

#include "common/CorpConfigFormat.h"
#include "common/Rights.h"
#include "server/clients/tests/ClientTestSupport.h"
#include "setup/TransferDialog.h"
#include "setup/TransferLogic.h"
#include "setup/VarnelCCConnector.h"

namespace varnel::corpsetup::test {
namespace {

// Googletest builds the fixture anew for each test, so a configuration uploaded in one test does
// not reach the next. The connector gets no clock here, so nothing in these tests moves its
// time-outs by hand.
class ServerTransferTest : public WindowFixture {
 protected:
  ServerTransferTest() : WindowFixture("server-transfer", [] { return std::make_unique<VarnelCCConnector>(); }) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the server starts. The port goes into the registry only after the start, for the
    // dialog to connect to.
    std::ofstream(server.dir.path() / "CorpData.vgf", std::ios::binary) << *SerializeCorpConfig(serverModel(), 0);
    server.start();
    registry.Registry_Set(TransferLogic::kRegistryKey, "CorpConfPort", std::to_string(server.port()));
  }

  // The two accounts differ in their rights: admin may transfer corporate data, while viewer can
  // log in but only has playback. The refusal test needs both.
  static CorpConfig serverModel() {
    CorpConfig c;
    c.CorpServers = {{"Recorder", "127.0.0.1", 8765}};
    c.CorpSources = {{"Gate", 1, 1}};
    c.CorpViews = {{"Yard", 2, 0, {{"Monitor 1", 1, 1, false, 0, 0, 0, 0}}}};
    c.CorpUsers = {{"admin", HashPassword("secret"), kRightCorporativeSetup, {1}},
                   {"viewer", HashPassword("view"), kRightPlayback, {1}}};
    return c;
  }

  // Works only once the dialog exists, which is why transfer() calls a menu handler before its
  // first lookup.
  template <typename T>
  T* inDialog(const char* name) {
    return window->transferDialog()->findChild<T*>(QString::fromLatin1(name));
  }

  // Runs one transfer to its end: a message box, or the error label.
  void transfer(uint8_t function, const char* user, const char* password) {
    // A message left from an earlier transfer would satisfy the wait below at once, before this
    // transfer had an outcome.
    messages.clear();
    if (function == 1) {
      window->mGetData_Click();
    } else {
      window->mSendData_Click();
    }
    inDialog<QLineEdit>("Text3")->setText(QString::fromLatin1(user));
    inDialog<QLineEdit>("Text4")->setText(QString::fromLatin1(password));
    inDialog<QPushButton>("Command1")->click();
    // A failed assertion leaves only this helper and the test goes on, so callers check the
    // messages or the label themselves.
    ASSERT_TRUE(platform::runEventLoopUntil(
        [this] { return !messages.isEmpty() || inDialog<QLabel>("Label5")->isVisible(); }, std::chrono::seconds(10)));
  }

  // As a member of the derived class, the server is built after the window fixture and destroyed
  // before it.
  varnel::testing::ProtocolHarness server;
};

TEST_F(ServerTransferTest, GetEditSendAndLogInWithTheNewUser) {
  transfer(1, "admin", "secret");
  ASSERT_EQ(messages, QStringList{"Data transfer completed"});
  EXPECT_EQ(model, serverModel());
  EXPECT_EQ(items("Combo1"), QStringList{"Recorder"});

  // A new user with the corporate-data right and a password of its own.
  tab(2);
  click("Command7");
  type("Text11", "newbie");
  check("List2", 7, true);
  click("Command10");
  type("Text12", "n3w");
  click("Command9");
  transfer(2, "admin", "secret");
  ASSERT_EQ(messages, QStringList{"Data transfer completed"});
  // The upload must have reached both the server's bytes in memory and its file on disk.
  EXPECT_EQ(server.corp.CorpDataBytes, *SerializeCorpConfig(model, 0));
  EXPECT_EQ(varnel::testing::readFile(server.dir.path() / "CorpData.vgf"), *SerializeCorpConfig(model, 0));

  // The server now knows the new user by the password typed in the tool.
  const CorpConfig sent = model;
  // Without emptying the model first, it would still equal the sent copy and the last comparison
  // would hold even if nothing was downloaded.
  model.InitCorpConfig();
  transfer(1, "newbie", "n3w");
  ASSERT_EQ(messages, QStringList{"Data transfer completed"});
  EXPECT_EQ(model, sent);
}

TEST_F(ServerTransferTest, RefusalsEndInTheConnectorsError) {
  struct Case {
    const char* user;
    const char* password;
    const char* text;
  };
  // The first two cases fail at the login and share one text, so the answer does not tell whether
  // the name exists. The viewer's password is right, but the account lacks the corporate data
  // right, so the refusal shows as a closed connection.
  const Case cases[] = {{"admin", "wrong", "Login refused: unknown user or wrong password."},
                        {"nobody", "secret", "Login refused: unknown user or wrong password."},
                        {"viewer", "view", "The server closed the connection."}};
  for (const Case& k : cases) {
    transfer(1, k.user, k.password);
    EXPECT_TRUE(messages.isEmpty()) << k.user;
    EXPECT_EQ(inDialog<QLabel>("Label5")->text().toStdString(), k.text) << k.user;
    EXPECT_TRUE(inDialog<QPushButton>("Command1")->isEnabled());
    EXPECT_EQ(model, CorpConfig{});
    // Closes the dialog so that the next case opens it again and does not take this case's error
    // label for its own outcome.
    inDialog<QPushButton>("Command2")->click();
  }
}

}  // namespace
}  // namespace varnel::corpsetup::test
