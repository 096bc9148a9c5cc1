/*
 * Plays both sides of a configuration transfer without a window or a network. A test opens the
 * dialog logic with ShowMe (1 to fetch, 2 to send), types into editableState() and presses
 * Command1_Click; the logic then calls the recording connector, and the test answers by raising
 * the connector's events. Results are read from the recorded calls, the logic's state, the
 * collected messages, the registry and the model. The fixture is built anew for each test, but the
 * table-driven tests reuse it from row to row, so there the order of rows can matter.
 */
#include "setup/TransferLogic.h"

#include "common/CorpConfigFormat.h"
#include "common/SecureHash.h"
#include "platform/tests/ScratchDir.h"
#include "setup/ConfigFile.h"

#include <gtest/gtest.h>

#include <vector>

namespace varnel::corpsetup {
namespace {

// Records what the dialog asks of the connector; the test raises the events.
class RecordingConnector : public TransferConnector {
 public:
  void SetConnection(const std::string& address, int32_t port, const std::string& userName,
                     const std::string& passwordHash) override {
    // Flattened into one string, so that a single vector comparison checks the arguments and also
    // their place among the other calls.
    calls.push_back("SetConnection " + address + " " + std::to_string(port) + " " + userName + " " + passwordHash);
  }
  void SetTransferData(const std::string& bytes) override {
    data = bytes;
    calls.push_back("SetTransferData");
  }
  void StartTask(int16_t task) override { calls.push_back("StartTask " + std::to_string(task)); }
  int32_t TransferSize() const override { return size; }
  std::string ReceivedData() const override { return received; }
  void Disconnect() override { calls.push_back("Disconnect"); }

  std::vector<std::string> calls;
  std::string data;
  std::string received;
  // Read when a transfer starts, where it becomes the progress maximum; a test that needs another
  // size sets it before Command1_Click.
  int32_t size = 10;
};

class TransferLogicTest : public ::testing::Test {
 protected:
  // The members are built in the order they are declared, not in the order written here. scratch
  // must precede registry, which opens a file in its folder, and logic must follow the model,
  // registry and connector handed to it.
  TransferLogicTest() : registry(scratch.path() / "registry.hive"), logic(model, registry, connector) {
    logic.showMessage = [this](const std::string& text) { messages.push_back(text); };
    logic.onModelReplaced = [this] { ++replaced; };
  }

  static CorpConfig sample() {
    CorpConfig c;
    c.CorpServers = {{"Main", "10.0.0.1", 8765}};
    c.CorpUsers = {{"admin", HashPassword("pw"), 16, {}}};
    return c;
  }
  // The fallback "(none)" makes a value that was never written fail a comparison visibly.
  std::string reg(const char* name) { return registry.Registry_Get(TransferLogic::kRegistryKey, name, "(none)"); }

  // The hive and its lock file go with the folder.
  varnel::testing::ScratchDir scratch{"varnel-transfer-"};
  RegUtils registry;
  CorpConfig model;
  RecordingConnector connector;
  TransferLogic logic;
  std::vector<std::string> messages;
  int replaced = 0;
};

TEST_F(TransferLogicTest, ShowMeShowsTheStoredServer) {
  struct Case {
    const char* storedPort;  // nullptr: no value
    const char* shown;
  };
  // Ports 1 to 65535 are shown as stored, with blanks trimmed, and the rest give way to 8765. The
  // nullptr row has to come first: nothing removes a stored value, so later it would see the port
  // of the row before.
  const Case cases[] = {{nullptr, "8765"}, {"1234", "1234"}, {"65535", "65535"}, {"65536", "8765"},
                        {"0", "8765"},     {"abc", "8765"},  {" 99 ", "99"}};
  for (const Case& k : cases) {
    if (k.storedPort) registry.Registry_Set(TransferLogic::kRegistryKey, "CorpConfPort", k.storedPort);
    logic.ShowMe(1);
    EXPECT_EQ(logic.state().port, k.shown) << (k.storedPort ? k.storedPort : "none");
  }
  // No address has been stored up to here, so this is the default.
  EXPECT_EQ(logic.state().address, "127.0.0.1");
  registry.Registry_Set(TransferLogic::kRegistryKey, "CorpConfAddress", "server.local");
  // Filled before reopening to show the difference: the user name survives ShowMe, the password is
  // cleared and has to be typed again.
  logic.editableState().userName = "kept";
  logic.editableState().password = "typed";
  logic.ShowMe(2);
  const TransferState& s = logic.state();
  EXPECT_TRUE(s.visible);
  EXPECT_EQ(s.command1Caption, "Send data");
  EXPECT_EQ(s.address, "server.local");
  EXPECT_EQ(s.userName, "kept");
  EXPECT_EQ(s.password, "");
  EXPECT_FALSE(s.errorVisible);
  EXPECT_FALSE(s.progressVisible);
  EXPECT_TRUE(s.command1Enabled);
  // Any other function does nothing at all.
  const TransferState before = logic.state();
  // Hidden by hand, so that a ShowMe that wrongly reopened the dialog would be noticed.
  logic.editableState().visible = false;
  logic.ShowMe(3);
  logic.ShowMe(0);
  EXPECT_FALSE(logic.state().visible);
  EXPECT_EQ(logic.state().command1Caption, before.command1Caption);
}

TEST_F(TransferLogicTest, StartTakesThePortAndStoresItWhateverTheOutcome) {
  struct Case {
    const char* typed;
    int32_t used;
  };
  // Ports above 65535 do not exist and fall back like any other bad text.
  const Case cases[] = {{"8000", 8000},  {"1", 1},    {"65535", 65535}, {"65536", 8765},
                        {"99999", 8765}, {"0", 8765}, {"port", 8765},   {"", 8765}};
  for (const Case& k : cases) {
    // The cancel that ends each round records a Disconnect, which would otherwise head the next
    // round's list.
    connector.calls.clear();
    logic.ShowMe(1);
    // Typed after ShowMe, which fills address and port from the registry and would overwrite them.
    logic.editableState().address = "10.1.2.3";
    logic.editableState().port = k.typed;
    logic.editableState().userName = "admin";
    logic.editableState().password = "secret";
    logic.Command1_Click();
    // The connection is set before the task starts, and the password leaves only as its hash. Task
    // 2 belongs to ShowMe(1), task 3 to ShowMe(2).
    EXPECT_EQ(connector.calls, (std::vector<std::string>{"SetConnection 10.1.2.3 " + std::to_string(k.used) +
                                                             " admin " + HashPassword("secret"),
                                                         "StartTask 2"}))
        << k.typed;
    // The port actually used is stored, not the text typed: "99999" leaves "8765". No connector
    // event has been raised yet, so storing does not wait for success.
    EXPECT_EQ(reg("CorpConfPort"), std::to_string(k.used));
    EXPECT_EQ(reg("CorpConfAddress"), "10.1.2.3");
    EXPECT_FALSE(logic.state().command1Enabled);
    EXPECT_TRUE(logic.state().progressVisible);
    logic.Command2_Click();
  }
}

TEST_F(TransferLogicTest, SendUploadsTheModelAsItStoodAtTheStart) {
  model = sample();
  logic.ShowMe(2);
  logic.editableState().userName = "admin";
  logic.editableState().password = "pw";
  connector.size = 77;
  logic.Command1_Click();
  // The bytes are handed over before StartTask, which is the last call recorded.
  EXPECT_EQ(connector.data, *SerializeCorpConfig(sample(), 0));
  EXPECT_EQ(connector.calls.back(), "StartTask 3");
  EXPECT_EQ(logic.state().progressMaximum, 77);
  model.InitCorpConfig();  // edits meanwhile do not reach the upload
  // Completing an upload only disconnects, reports and closes the dialog. The model stays as the
  // edit above left it and onModelReplaced is not called.
  connector.onTransferComplete();
  EXPECT_EQ(connector.calls.back(), "Disconnect");
  EXPECT_EQ(messages, std::vector<std::string>{"Data transfer completed"});
  EXPECT_FALSE(logic.state().visible);
  EXPECT_EQ(replaced, 0);
  EXPECT_EQ(model, CorpConfig{});
}

TEST_F(TransferLogicTest, GetReplacesTheModelOnlyWithBytesThatParse) {
  struct Case {
    const char* what;
    std::string reply;
    bool valid;
  };
  // The version 3 row passes its length of 9, because a plain literal would end at the first zero
  // byte. The last row begins with a valid configuration and is rejected for its size alone.
  const Case cases[] = {
      {"valid", *SerializeCorpConfig(sample(), 0), true},
      {"version 3", std::string("\x03\0\0\0\0\0\0\0\0", 9), false},
      {"empty", "", false},
      {"truncated", SerializeCorpConfig(sample(), 0)->substr(0, 20), false},
      {"beyond the bound", *SerializeCorpConfig(sample(), 0) + std::string(kMaxConfigBytes, '\0'), false},
  };
  for (const Case& k : cases) {
    messages.clear();
    replaced = 0;
    // Differs from both the sample and an empty model, so either outcome below shows as a change.
    model.CorpServers = {{"Before", "", 1}};
    logic.ShowMe(1);
    logic.Command1_Click();
    connector.received = k.reply;
    connector.onTransferComplete();
    if (k.valid) {
      EXPECT_EQ(model, sample()) << k.what;
      EXPECT_EQ(replaced, 1) << k.what;
      EXPECT_EQ(messages, std::vector<std::string>{"Data transfer completed"}) << k.what;
      EXPECT_FALSE(logic.state().visible) << k.what;
    } else {
      // A rejected reply leaves an empty model rather than the earlier one, and onModelReplaced
      // stays silent. The dialog remains open with its start button disabled until ShowMe resets
      // it in the next round.
      EXPECT_EQ(model, CorpConfig{}) << k.what;
      EXPECT_EQ(replaced, 0) << k.what;
      EXPECT_EQ(messages, std::vector<std::string>{"Invalid data format."}) << k.what;
      EXPECT_TRUE(logic.state().visible) << k.what;
      EXPECT_TRUE(logic.state().progressVisible) << k.what;
      EXPECT_FALSE(logic.state().command1Enabled) << k.what;
    }
  }
}

TEST_F(TransferLogicTest, ErrorsShowTheConnectorsTextAndAllowAnotherTry) {
  logic.ShowMe(1);
  logic.Command1_Click();
  connector.calls.clear();
  // The text appears in the dialog's error line and not as a message; the number 5 shows up in
  // neither.
  connector.onTransferError(5, "Login refused");
  EXPECT_EQ(connector.calls, std::vector<std::string>{"Disconnect"});
  EXPECT_TRUE(logic.state().errorVisible);
  EXPECT_EQ(logic.state().errorText, "Login refused");
  EXPECT_FALSE(logic.state().progressVisible);
  EXPECT_TRUE(logic.state().command1Enabled);
  EXPECT_TRUE(logic.state().visible);
  EXPECT_TRUE(messages.empty());
  logic.Command1_Click();
  EXPECT_FALSE(logic.state().errorVisible);
}

TEST_F(TransferLogicTest, ProgressStaysWithinTheBar) {
  connector.size = 100;
  logic.ShowMe(1);
  logic.Command1_Click();
  struct Case {
    int16_t progress;
    int32_t shown;
  };
  // A value outside 0 to 100 is ignored, not clamped, so the rows depend on their order: -1 keeps
  // the 100 before it, and 32767 keeps the 7.
  const Case cases[] = {{0, 0}, {40, 40}, {100, 100}, {101, 100}, {-1, 100}, {7, 7}, {32767, 7}};
  for (const Case& k : cases) {
    connector.onTransferProgress(k.progress);
    EXPECT_EQ(logic.state().progressValue, k.shown) << k.progress;
  }
}

TEST_F(TransferLogicTest, CancelAndUnloadDisconnect) {
  logic.ShowMe(1);
  logic.Command1_Click();
  connector.calls.clear();
  logic.Command2_Click();
  EXPECT_EQ(connector.calls, std::vector<std::string>{"Disconnect"});
  EXPECT_FALSE(logic.state().visible);
  EXPECT_TRUE(messages.empty());
  // Unloading disconnects again even though the cancel already did, hence two calls.
  logic.Form_Unload();
  EXPECT_EQ(connector.calls.size(), 2u);
}

}  // namespace
}  // namespace varnel::corpsetup
