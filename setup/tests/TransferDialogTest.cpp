/*
 * Drives the transfer dialog through its controls and checks what the user sees, what the model
 * holds and what the server received. A test opens the dialog from a menu handler, types an
 * account and starts; the connector then talks to StandInServer over loopback while waitFor() runs
 * the event loop until a message, an error label or a received request appears. The server's mode
 * selects the fault, and a manual clock lets a time-out expire without real waiting. Wrapped
 * connector callbacks count the outcomes, so a test can also show that a transfer ends once, or
 * that a cancelled one reports nothing.
 */
#include "setup/tests/WindowFixture.h"

#include <QAction>
#include <QProgressBar>
#include <QTest>

#include <chrono>

#include "common/CorpConfigFormat.h"
#include "common/SecureHash.h"
#include "platform/EventLoop.h"
#include "platform/SteadyClock.h"
#include "setup/TransferDialog.h"
#include "setup/TransferLogic.h"
#include "setup/VarnelCCConnector.h"
#include "setup/tests/StandInServer.h"

namespace varnel::corpsetup::test {
namespace {

using namespace std::chrono_literals;

// The tool's dialog and connector against the stand-in server on loopback;
// time-outs run on a steady clock the test moves.
class TransferDialogTest : public WindowFixture {
 protected:
  // The factory uses clock and connector, which are initialised only after the base class. It must
  // therefore not run inside the WindowFixture constructor, where it would read an unset clock and
  // have its pointer overwritten by the later null initialiser.
  TransferDialogTest()
      : WindowFixture("transfer", [this] {
          auto made = std::make_unique<VarnelCCConnector>(clock);
          // Only a borrowed pointer, kept so that start() can wrap the callbacks; ownership leaves
          // with the return value.
          connector = made.get();
          return made;
        }) {
    // These accounts decide who may log in. They are separate from the users inside corpData, so a
    // test can replace the downloaded bytes without changing the logins.
    server.users.CorpUsers = {{"admin", HashPassword("secret"), kRightCorporativeSetup, {}},
                              {"viewer", HashPassword("view"), kRightPlayback, {}}};
    server.corpData = *SerializeCorpConfig(serverModel(), 0);
    registry.Registry_Set(TransferLogic::kRegistryKey, "CorpConfPort", std::to_string(server.port()));
  }

  // Has one server, one source, one view and one user, so that a download fills each of the
  // model's lists with something to compare.
  static CorpConfig serverModel() {
    CorpConfig c;
    c.CorpServers = {{"Remote", "192.168.1.10", 8765}};
    c.CorpSources = {{"Gate", 4, 1}};
    c.CorpViews = {{"Yard", 2, 0, {{"Monitor 1", 1, 1, false, 0, 0, 0, 0}}}};
    c.CorpUsers = {{"admin", HashPassword("secret"), 16, {1}}};
    return c;
  }

  TransferDialog* dialog() { return window->transferDialog(); }
  template <typename T>
  T* inDialog(const char* name) {
    // A missing control is reported by name, but the null pointer is still returned to the caller.
    T* control = dialog()->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }

  // Opens the dialog, types the account and starts; counts the connector's
  // terminal events from then on.
  void start(uint8_t function, const char* user, const char* password) {
    if (function == 1) {
      window->mGetData_Click();
    } else {
      window->mSendData_Click();
    }
    ASSERT_NE(dialog(), nullptr);
    ASSERT_TRUE(dialog()->isVisible());
    inDialog<QLineEdit>("Text3")->setText(QString::fromLatin1(user));
    inDialog<QLineEdit>("Text4")->setText(QString::fromLatin1(password));
    // The callbacks are wrapped once for each connector. Wrapping them again at a second start
    // would chain the wrappers, and a single error would then count as two. The saved handler is
    // called after counting, so the dialog still reacts as usual.
    if (counted != connector) {
      counted = connector;
      auto error = connector->onTransferError;
      connector->onTransferError = [this, error](int32_t code, const std::string& text) {
        ++terminalEvents;
        error(code, text);
      };
      auto complete = connector->onTransferComplete;
      connector->onTransferComplete = [this, complete] {
        ++terminalEvents;
        complete();
      };
    }
    // Reset just before the click, so that events of an earlier transfer do not count towards this
    // one.
    terminalEvents = 0;
    inDialog<QPushButton>("Command1")->click();
    // The event loop has not run since the click, so the button must be disabled and the bar shown
    // by the click itself, not by a later reply.
    EXPECT_FALSE(inDialog<QPushButton>("Command1")->isEnabled());
    EXPECT_TRUE(inDialog<QProgressBar>("ProgressBar1")->isVisible());
  }

  // The limit only ends a hanging test; it is separate from the connector's time-out, which
  // follows the manual clock.
  bool waitFor(const std::function<bool()>& done) { return platform::runEventLoopUntil(done, 10s); }

  // After the outcome, a while of events brings no second one.
  void expectOneOutcome() {
    // The first run delivers events already on their way. The clock then jumps to twice the
    // time-out, so a timer still armed would be overdue, and the second run gives it the chance to
    // fire.
    platform::runEventLoopFor(150ms);
    clock->advanceMilliseconds(VarnelClientConnector::kDefaultTimeoutMs * 2);
    platform::runEventLoopFor(150ms);
    EXPECT_EQ(terminalEvents, 1);
  }

  // Handed to the connector when that is made, so advancing it here moves the connector's
  // time-outs.
  std::shared_ptr<platform::ManualSteadyClock> clock = std::make_shared<platform::ManualSteadyClock>();
  StandInServer server;
  VarnelCCConnector* connector = nullptr;
  // Compared with connector in start() to tell whether the current one has been wrapped already.
  VarnelCCConnector* counted = nullptr;  // whose events are counted
  int terminalEvents = 0;
};

TEST_F(TransferDialogTest, GetReplacesTheModelAndShowsIt) {
  ASSERT_TRUE(server.listening);
  click("Command1");  // something to be replaced
  start(1, "admin", "secret");
  ASSERT_TRUE(waitFor([this] { return !messages.isEmpty(); }));
  EXPECT_EQ(messages, QStringList{"Data transfer completed"});
  EXPECT_EQ(model, serverModel());
  EXPECT_EQ(items("Combo1"), QStringList{"Remote"});
  EXPECT_EQ(items("Combo2"), QStringList{"Gate"});
  EXPECT_EQ(find<QTabBar>("TabStrip1")->currentIndex(), 0);
  EXPECT_FALSE(dialog()->isVisible());
  // The exact list shows one session request, one login and one download request, in that order
  // and without repeats.
  EXPECT_EQ(server.codes, (std::vector<std::string>{"0010", "0012", "0034"}));
  EXPECT_EQ(registry.Registry_Get(TransferLogic::kRegistryKey, "CorpConfPort", ""), std::to_string(server.port()));
  // The fixture stores only the port, so this address was written by the dialog during the
  // transfer.
  EXPECT_EQ(registry.Registry_Get(TransferLogic::kRegistryKey, "CorpConfAddress", ""), "127.0.0.1");
  expectOneOutcome();
  // The name box keeps its text, the password box is empty at the next showing.
  window->mGetData_Click();
  EXPECT_EQ(inDialog<QLineEdit>("Text3")->text(), "admin");
  EXPECT_TRUE(inDialog<QLineEdit>("Text4")->text().isEmpty());
}

TEST_F(TransferDialogTest, SendUploadsTheModel) {
  click("Command1");
  // Gives the uploaded configuration a name that the server's initial bytes do not contain, so the
  // comparison below cannot hold without an upload.
  type("Text1", "Uploaded");
  start(2, "admin", "secret");
  ASSERT_EQ(inDialog<QPushButton>("Command1")->text(), "Send data");
  ASSERT_TRUE(waitFor([this] { return !messages.isEmpty(); }));
  EXPECT_EQ(messages, QStringList{"Data transfer completed"});
  EXPECT_EQ(server.corpData, *SerializeCorpConfig(model, 0));
  EXPECT_EQ(server.codes, (std::vector<std::string>{"0010", "0012", "0032"}));
  EXPECT_FALSE(dialog()->isVisible());
  expectOneOutcome();
}

TEST_F(TransferDialogTest, EveryFailureEndsInOneErrorShownInTheDialog) {
  struct Case {
    const char* what;
    StandInServer::Mode mode;
    const char* user;
    const char* password;
    bool stall;
    std::string text;
  };
  // Bad logins are answered before the connection closes, so the dialog can name the reason. The
  // viewer passes the login and reaches state 100, but the download request then fails the rights
  // check and gets no reply, only a close. That is why this case shares its text with the two
  // closing modes.
  const Case cases[] = {
      {"wrong password", StandInServer::Mode::Normal, "admin", "wrong", false,
       "Login refused: unknown user or wrong password."},
      {"unknown user", StandInServer::Mode::Normal, "nobody", "secret", false,
       "Login refused: unknown user or wrong password."},
      {"user names compare exactly", StandInServer::Mode::Normal, "Admin", "secret", false,
       "Login refused: unknown user or wrong password."},
      {"no corporate data right", StandInServer::Mode::Normal, "viewer", "view", false,
       "The server closed the connection."},
      {"closes at once", StandInServer::Mode::CloseAtOnce, "admin", "secret", false,
       "The server closed the connection."},
      {"closes at the request", StandInServer::Mode::CloseOnRequest, "admin", "secret", false,
       "The server closed the connection."},
      {"garbage", StandInServer::Mode::Garbage, "admin", "secret", false, "The server's reply is not understood."},
      // The message limit refuses the announced length before any byte of it.
      {"configuration beyond 64 MiB", StandInServer::Mode::Oversized, "admin", "secret", false,
       "The server's reply is not understood."},
      {"stalls", StandInServer::Mode::Stall, "admin", "secret", true, "The server did not answer in time."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    server.mode = k.mode;
    server.codes.clear();
    model.CorpServers = {{"Kept", "", 1}};
    start(1, k.user, k.password);
    if (k.stall) {
      // Waits until the first request has arrived, so that the time-out is tested on a server that
      // is connected but silent.
      ASSERT_TRUE(waitFor([this] { return !server.codes.empty(); }));
      // Nothing happens until the steady clock passes the time-out.
      platform::runEventLoopFor(150ms);
      EXPECT_EQ(terminalEvents, 0);
      // One millisecond past the limit, so the result does not depend on whether the exact limit
      // already counts as expired.
      clock->advanceMilliseconds(VarnelClientConnector::kDefaultTimeoutMs + 1);
    }
    ASSERT_TRUE(waitFor([this] { return inDialog<QLabel>("Label5")->isVisible(); }));
    EXPECT_EQ(inDialog<QLabel>("Label5")->text().toStdString(), k.text);
    EXPECT_FALSE(inDialog<QProgressBar>("ProgressBar1")->isVisible());
    EXPECT_TRUE(inDialog<QPushButton>("Command1")->isEnabled());
    EXPECT_TRUE(dialog()->isVisible());
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(model.CorpServers.size(), 1u);  // a failed get leaves the model
    expectOneOutcome();
    // Closes the dialog, so the next case begins with a new showing and the old error label cannot
    // end its wait.
    inDialog<QPushButton>("Command2")->click();
  }
}

TEST_F(TransferDialogTest, BytesThatDoNotParseEmptyTheModel) {
  // The explicit length of 9 keeps the zero bytes; built from the literal alone, the string would
  // end after its first byte.
  server.corpData = std::string("\x03\0\0\0\0\0\0\0\0", 9);
  click("Command1");
  start(1, "admin", "secret");
  ASSERT_TRUE(waitFor([this] { return !messages.isEmpty(); }));
  EXPECT_EQ(messages, QStringList{"Invalid data format."});
  // Unlike a failed transfer, which leaves the model alone, a completed download with unreadable
  // bytes leaves it empty.
  EXPECT_EQ(model, CorpConfig{});
  EXPECT_TRUE(dialog()->isVisible());
  EXPECT_FALSE(inDialog<QPushButton>("Command1")->isEnabled());
  // The window still lists the old server; picking it reaches nothing.
  choose("Combo1", 0);
  type("Text1", "edited");
  click("Command2");
  EXPECT_EQ(model, CorpConfig{});
  // The transfer itself completed, and the bytes were rejected afterwards, so one terminal event
  // is expected here too.
  expectOneOutcome();
}

TEST_F(TransferDialogTest, CancelDuringATransferEndsItWithoutAMessage) {
  server.mode = StandInServer::Mode::Stall;
  start(1, "admin", "secret");
  // Makes sure that the cancel meets a request already received by the server, not a connection
  // still being set up.
  ASSERT_TRUE(waitFor([this] { return !server.codes.empty(); }));
  inDialog<QPushButton>("Command2")->click();
  EXPECT_FALSE(dialog()->isVisible());
  // A cancelled transfer must leave no timer behind. Twice the time-out passes, and the count must
  // stay at zero, not one: cancelling is not reported as an outcome.
  clock->advanceMilliseconds(VarnelClientConnector::kDefaultTimeoutMs * 2);
  platform::runEventLoopFor(150ms);
  EXPECT_EQ(terminalEvents, 0);
  EXPECT_TRUE(messages.isEmpty());
}

TEST_F(TransferDialogTest, ClosingTheWindowUnloadsTheDialog) {
  server.mode = StandInServer::Mode::Stall;
  start(1, "admin", "secret");
  ASSERT_TRUE(waitFor([this] { return !server.codes.empty(); }));
  window->mQuit_Click();
  // The dialog is gone from here on, so the remaining checks use only the fixture's own members
  // and not inDialog().
  EXPECT_EQ(dialog(), nullptr);
  // The time-out of the abandoned transfer passes after the dialog is destroyed; nothing may still
  // try to report to it.
  clock->advanceMilliseconds(VarnelClientConnector::kDefaultTimeoutMs * 2);
  platform::runEventLoopFor(150ms);
  EXPECT_TRUE(messages.isEmpty());
}

// The menu neither retargets a running send nor starts another transfer:
// the send's reply is no download and the model stays.
TEST_F(TransferDialogTest, ARunningSendKeepsItsFunction) {
  click("Command1");
  type("Text1", "Kept");
  // A copy, because the test must notice if the reply to the send is loaded into the model.
  const CorpConfig sent = model;
  start(2, "admin", "secret");
  // No events run between the start and these checks, so the send is certainly still in progress
  // when the menu is tried.
  for (const char* name : {"mGetData", "mSendData"}) {
    auto* action = window->findChild<QAction*>(QString::fromLatin1(name));
    ASSERT_NE(action, nullptr) << name;
    EXPECT_FALSE(action->isEnabled()) << name;
    action->trigger();
  }
  // Calling the handler skips the disabled menu action, so the handler itself has to leave a
  // running transfer alone.
  window->mGetData_Click();  // even when asked directly
  EXPECT_EQ(inDialog<QPushButton>("Command1")->text(), "Send data");
  EXPECT_FALSE(inDialog<QPushButton>("Command1")->isEnabled());
  ASSERT_TRUE(waitFor([this] { return !messages.isEmpty(); }));
  EXPECT_EQ(messages, QStringList{"Data transfer completed"});
  EXPECT_EQ(model, sent);
  EXPECT_EQ(server.corpData, *SerializeCorpConfig(sent, 0));
  EXPECT_EQ(items("Combo1"), QStringList{"Kept"});
  // The menu becomes usable again once the send has ended.
  for (const char* name : {"mGetData", "mSendData"}) {
    EXPECT_TRUE(window->findChild<QAction*>(QString::fromLatin1(name))->isEnabled()) << name;
  }
  expectOneOutcome();
}

// Escape closes the dialog as Cancel does: the transfer ends there, and
// neither a time-out nor a late reply brings the dialog back.
TEST_F(TransferDialogTest, EscapeCancelsTheTransfer) {
  server.mode = StandInServer::Mode::Stall;
  model.CorpServers = {{"Kept", "", 1}};
  start(1, "admin", "secret");
  ASSERT_TRUE(waitFor([this] { return !server.codes.empty(); }));
  // The key goes to a text box, where the focus would be while typing, and has to take effect on
  // the whole dialog.
  QTest::keyClick(inDialog<QLineEdit>("Text3"), Qt::Key_Escape);
  EXPECT_FALSE(dialog()->isVisible());
  EXPECT_TRUE(window->findChild<QAction*>(QStringLiteral("mGetData"))->isEnabled());
  clock->advanceMilliseconds(VarnelClientConnector::kDefaultTimeoutMs * 2);
  platform::runEventLoopFor(150ms);
  EXPECT_EQ(terminalEvents, 0);
  EXPECT_FALSE(dialog()->isVisible());
  EXPECT_TRUE(messages.isEmpty());
  EXPECT_EQ(model.CorpServers.size(), 1u);
  // The next showing starts afresh and works.
  server.mode = StandInServer::Mode::Normal;
  // Uses the same window again, so anything left over from the cancelled transfer would show up
  // here.
  start(1, "admin", "secret");
  ASSERT_TRUE(waitFor([this] { return !messages.isEmpty(); }));
  EXPECT_EQ(model, serverModel());
}

// The bar is full when the completion message shows, for both functions.
TEST_F(TransferDialogTest, TheBarIsFullWhenTheTransferCompletes) {
  QProgressBar* bar = nullptr;
  std::vector<std::pair<int, int>> atMessage;  // value, maximum
  // Replaces the fixture's own handler, so it must add to messages itself or the wait below would
  // never end. It reads the bar at the moment of the message, before the dialog can change it
  // again.
  window->showMessage = [&](const QString& text) {
    messages << text;
    atMessage.emplace_back(bar->value(), bar->maximum());
    EXPECT_TRUE(bar->isVisible());
  };
  for (uint8_t function : {1, 2}) {
    SCOPED_TRACE(function);
    messages.clear();
    atMessage.clear();
    if (function == 1) {
      window->mGetData_Click();
    } else {
      window->mSendData_Click();
    }
    // Looked up before start() because the message handler dereferences it during the transfer.
    // The menu handler runs once here, so that the dialog exists, and again inside start().
    bar = inDialog<QProgressBar>("ProgressBar1");
    start(function, "admin", "secret");
    ASSERT_TRUE(waitFor([this] { return !messages.isEmpty(); }));
    EXPECT_EQ(messages, QStringList{"Data transfer completed"});
    ASSERT_EQ(atMessage.size(), 1u);
    EXPECT_EQ(atMessage[0].first, atMessage[0].second);
    // Rules out a bar with the range 0 to 0, whose value would equal its maximum without any
    // progress.
    EXPECT_GT(atMessage[0].second, 0);
  }
}

// A stored address longer than the box's typing limit is shown whole, and
// an edit of it starts from the whole text.
TEST_F(TransferDialogTest, AStoredAddressIsShownAndUsedWhole) {
  server.mode = StandInServer::Mode::Stall;
  // Stored before the dialog opens, since the box is filled from the registry when it is shown.
  registry.Registry_Set(TransferLogic::kRegistryKey, "CorpConfAddress", "recorder.example.internal");
  window->mGetData_Click();
  QLineEdit* address = inDialog<QLineEdit>("Text1");
  EXPECT_EQ(address->text(), "recorder.example.internal");
  EXPECT_EQ(address->cursorPosition(), 0);  // its start shows
  // Removing the last letter and typing another takes the text from 25 characters to 24 and back
  // to 25. This works only if the box accepts typing up to the stored length; a lower limit would
  // swallow the new letter or cut the text.
  address->end(false);
  QTest::keyClick(address, Qt::Key_Backspace);
  QTest::keyClicks(address, "s");
  EXPECT_EQ(address->text(), "recorder.example.internas");
  inDialog<QPushButton>("Command1")->click();
  // The edited address is already stored right after the click, without waiting for the connection
  // to succeed.
  EXPECT_EQ(registry.Registry_Get(TransferLogic::kRegistryKey, "CorpConfAddress", ""), "recorder.example.internas");
  inDialog<QPushButton>("Command2")->click();
}

// Enter starts the dialog's transfer whenever its button is enabled, also
// after an earlier transfer disabled that button while it had the focus.
TEST_F(TransferDialogTest, EnterStartsTheTransferAfterAnEarlierOne) {
  window->mGetData_Click();
  // Key presses and focus follow the active window, so the test activates the dialog and waits for
  // that before typing. It also types the account itself instead of using start(), which would
  // click the button.
  QApplication::setActiveWindow(dialog());
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog()));
  QTest::keyClicks(inDialog<QLineEdit>("Text3"), "admin");
  // On the fresh dialog Enter starts; a refused login leaves it open.
  QTest::keyClicks(inDialog<QLineEdit>("Text4"), "wrong");
  QTest::keyClick(inDialog<QLineEdit>("Text4"), Qt::Key_Return);
  ASSERT_FALSE(inDialog<QPushButton>("Command1")->isEnabled()) << "the get started";
  ASSERT_TRUE(waitFor([this] { return inDialog<QLabel>("Label5")->isVisible(); }));
  // Otherwise the new letters would join the refused password still in the box.
  inDialog<QLineEdit>("Text4")->clear();
  QTest::keyClicks(inDialog<QLineEdit>("Text4"), "secret");
  // Clicked, the button takes the focus, and the transfer disables it.
  QTest::mouseClick(inDialog<QPushButton>("Command1"), Qt::LeftButton);
  EXPECT_FALSE(inDialog<QPushButton>("Command1")->isEnabled());
  ASSERT_TRUE(waitFor([this] { return !messages.isEmpty(); }));
  EXPECT_EQ(messages, QStringList{"Data transfer completed"});
  EXPECT_FALSE(dialog()->isVisible());

  // Makes the model differ from the bytes the server just delivered, so the final comparison can
  // hold only if the send took place.
  model.CorpServers.push_back({"Added", "10.0.0.9", 8765});
  // The completion message of the download would otherwise end the next wait immediately.
  messages.clear();
  server.codes.clear();
  window->mSendData_Click();
  QApplication::setActiveWindow(dialog());
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog()));
  QLineEdit* password = inDialog<QLineEdit>("Text4");
  // The name box kept its text from the download, so only the password has to be typed again.
  password->setFocus();
  QTest::keyClicks(password, "secret");
  QTest::keyClick(password, Qt::Key_Return);
  ASSERT_TRUE(dialog()->isVisible());
  ASSERT_FALSE(inDialog<QPushButton>("Command1")->isEnabled()) << "the send started";
  QTest::keyClick(password, Qt::Key_Return);  // while it runs: neither a second start nor a cancel
  EXPECT_TRUE(dialog()->isVisible());
  ASSERT_TRUE(waitFor([this] { return !messages.isEmpty(); }));
  EXPECT_EQ(messages, QStringList{"Data transfer completed"});
  EXPECT_EQ(server.corpData, *SerializeCorpConfig(model, 0));
}

// The title and a stored address of usual length show whole.
TEST_F(TransferDialogTest, TheTitleAndAStoredAddressShowWhole) {
  registry.Registry_Set(TransferLogic::kRegistryKey, "CorpConfAddress", "recorder.example.internal");
  // Both functions are checked, because the dialog's title is read anew after each menu call.
  for (const bool get : {true, false}) {
    if (get) {
      window->mGetData_Click();
    } else {
      window->mSendData_Click();
    }
    // Lets pending show and layout events run, so that the widths measured below are the final
    // ones.
    QApplication::processEvents();
    // The window system draws the real title, so its width is estimated with the dialog's font in
    // bold, which is usually wider than the regular weight.
    QFont titleFont = dialog()->font();
    titleFont.setBold(true);
    // A title bar's icon and three buttons take about 100 pixels beside it.
    EXPECT_GE(dialog()->width(), QFontMetrics(titleFont).horizontalAdvance(dialog()->windowTitle()) + 100);
    EXPECT_TRUE(showsWhole(inDialog<QLineEdit>("Text1")));
  }
}

}  // namespace
}  // namespace varnel::corpsetup::test
