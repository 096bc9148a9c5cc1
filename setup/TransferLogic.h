#pragma once

// The transfer dialog without its widgets: what it shows, what its buttons
// do, and how it drives the connector and replaces the model. The dialog
// window mirrors the state after every change (onChanged) and writes the
// four text boxes back into it as the user types.

#include <cstdint>
#include <functional>
#include <string>

#include "common/CorpConfig.h"
#include "common/RegUtils.h"
#include "setup/ToolSettings.h"
#include "setup/TransferConnector.h"

namespace varnel::corpsetup {

struct TransferState {
  bool visible = false;
  uint8_t functionType = 0;  // 1 get, 2 send
  // A task runs: it keeps its function until it ends, whatever ShowMe asks.
  bool transferring = false;
  std::string command1Caption = "Get data";
  bool command1Enabled = true;
  bool progressVisible = false;
  int32_t progressMaximum = 100;
  int32_t progressValue = 0;
  bool errorVisible = false;
  std::string errorText;
  // The text boxes, as byte strings.
  std::string address = "127.0.0.1";
  std::string port = "8765";
  std::string userName;
  std::string password;
};

class TransferLogic {
 public:
  static constexpr const char* kRegistryKey = kToolRegistryKey;

  TransferLogic(CorpConfig& model, RegUtils& registry, TransferConnector& connector);
  ~TransferLogic();
  TransferLogic(const TransferLogic&) = delete;
  TransferLogic& operator=(const TransferLogic&) = delete;

  // 1 get, 2 send; any other value does nothing. While a transfer runs it
  // only shows the dialog again.
  void ShowMe(uint8_t functionType);
  void Command1_Click();  // start
  // Cancel; also every other way the dialog is closed without unloading.
  void Command2_Click();
  void Form_Unload();

  const TransferState& state() const { return state_; }
  TransferState& editableState() { return state_; }

  // A message box with an OK button.
  std::function<void(const std::string& text)> showMessage;
  // A download replaced the model: the main window selects its first tab.
  std::function<void()> onModelReplaced;
  // The state changed; the window shows it again.
  std::function<void()> onChanged;

 private:
  void ShowTransferError(const std::string& text);
  void onProgress(int16_t progress);
  void onError(int32_t code, const std::string& message);
  void onComplete();
  void changed();

  CorpConfig& model_;
  RegUtils& registry_;
  TransferConnector& connector_;
  TransferState state_;
};

}  // namespace varnel::corpsetup
