/*
 * Runs one configuration transfer at a time against the connector and keeps all that the window
 * shows in state_. ShowMe picks the function and loads the last server, Command1_Click starts the
 * task, and the connector's events then lead to onComplete or ShowTransferError. A download
 * replaces the contents of the shared model, while an upload sends them serialized. Each path that
 * ends a transfer disconnects and clears the transferring flag.
 */
#include "setup/TransferLogic.h"

#include <optional>

#include "common/CorpConfigFormat.h"
#include "common/SecureHash.h"
#include "common/StringHelpers.h"
#include "setup/ConfigFile.h"

namespace varnel::corpsetup {

// The connector has one handler per event, so a second logic on the same connector would take the
// events away from the first.
TransferLogic::TransferLogic(CorpConfig& model, RegUtils& registry, TransferConnector& connector)
    : model_(model), registry_(registry), connector_(connector) {
  connector_.onTransferProgress = [this](int16_t progress) { onProgress(progress); };
  connector_.onTransferError = [this](int32_t code, const std::string& message) { onError(code, message); };
  connector_.onTransferComplete = [this] { onComplete(); };
}

// The handlers capture this and the connector is owned elsewhere, so they must not outlive the
// logic.
TransferLogic::~TransferLogic() {
  connector_.onTransferProgress = nullptr;
  connector_.onTransferError = nullptr;
  connector_.onTransferComplete = nullptr;
}

void TransferLogic::changed() {
  if (onChanged) onChanged();
}

void TransferLogic::ShowMe(uint8_t functionType) {
  if (functionType != 1 && functionType != 2) return;
  if (state_.transferring) {
    // Retargeting would hand the running task's reply to the other function.
    state_.visible = true;
    changed();
    return;
  }
  if (functionType == 1) {
    state_.command1Caption = "Get data";
  } else if (functionType == 2) {
    state_.command1Caption = "Send data";
  } else {
    return;
  }
  state_.functionType = functionType;
  // The password has to be typed anew each time the dialog is set up, while the user name stays
  // from the last time.
  state_.password.clear();
  state_.errorVisible = false;
  state_.command1Enabled = true;
  state_.address = registry_.Registry_Get(kRegistryKey, kCorpConfAddressValue, "127.0.0.1");
  // The stored text is turned into a number and back, so a stored port of 70000 shows as 8765.
  state_.port = std::to_string(
      StrToLongInRange(registry_.Registry_Get(kRegistryKey, kCorpConfPortValue, "8765"), 1, 65535, 8765));
  state_.progressVisible = false;
  state_.visible = true;
  changed();
}

void TransferLogic::Command1_Click() {
  if (state_.transferring) return;
  state_.errorVisible = false;
  state_.progressVisible = true;
  state_.command1Enabled = false;
  const std::string address = state_.address;
  // Ports above 65535 do not exist: they fall back like any other bad text.
  const int32_t port = StrToLongInRange(state_.port, 1, 65535, 8765);
  // Both values are stored before the task starts, so they are remembered even if the transfer
  // fails. The port is stored as the number in use, not as typed.
  registry_.Registry_Set(kRegistryKey, kCorpConfAddressValue, address);
  registry_.Registry_Set(kRegistryKey, kCorpConfPortValue, std::to_string(port));
  const std::string passwordHash = HashPassword(state_.password);
  connector_.SetConnection(address, port, state_.userName, passwordHash);
  int16_t task = 0;
  if (state_.functionType == 1) {
    task = TransferConnector::kTaskDownload;
  } else if (state_.functionType == 2) {
    const std::optional<std::string> bytes = SerializeCorpConfig(model_, 0);
    if (!bytes) {
      // No task has started yet; ShowTransferError undoes the progress bar and the disabled button
      // set above.
      ShowTransferError("The configuration is too large to send.");
      return;
    }
    connector_.SetTransferData(*bytes);
    task = TransferConnector::kTaskUpload;
  } else {
    // ShowMe stores only 1 or 2, so this is the answer to a start while functionType still has its
    // initial 0.
    ShowTransferError(
        "Tundmatu \xFC"
        "lesanne");  // Windows-1257, as every byte string
    return;
  }
  // Set before StartTask; the task's events come later from the event loop, when the progress
  // fields below are set too.
  state_.transferring = true;
  connector_.StartTask(task);
  state_.progressMaximum = static_cast<int16_t>(connector_.TransferSize());
  // A maximum of 0 would turn the QProgressBar into a busy indicator.
  if (state_.progressMaximum < 1) state_.progressMaximum = 1;
  state_.progressValue = 0;
  changed();
}

// A value outside 0 to the maximum is dropped and the bar keeps its last position: with a maximum
// of 200, 201 changes nothing.
void TransferLogic::onProgress(int16_t progress) {
  if (progress >= 0 && progress <= state_.progressMaximum) {
    state_.progressValue = progress;
    changed();
  }
}

void TransferLogic::onError(int32_t /*code*/, const std::string& message) { ShowTransferError(message); }

// Serves both a start that fails and an error from the connector. The dialog stays open with its
// start button enabled, so the user can correct the fields and try again.
void TransferLogic::ShowTransferError(const std::string& text) {
  state_.transferring = false;
  state_.progressVisible = false;
  connector_.Disconnect();
  state_.errorText = text;
  state_.errorVisible = true;
  state_.command1Enabled = true;
  changed();
}

void TransferLogic::onComplete() {
  // The bytes are copied out before Disconnect closes the connection.
  const std::string received = state_.functionType == 1 ? connector_.ReceivedData() : std::string();
  connector_.Disconnect();
  state_.transferring = false;
  if (state_.functionType == 1) {
    // A reply beyond the bound is no configuration the tool would open.
    if (static_cast<int64_t>(received.size()) > kMaxConfigBytes || ParseCorpConfig(model_, received) != 0) {
      // Reached by an oversized reply, which is never parsed, and by a failed parse. The model is
      // initialised so that nothing half read stays in it.
      if (showMessage) showMessage("Invalid data format.");
      model_.InitCorpConfig();
      changed();
      return;
    }
    if (onModelReplaced) onModelReplaced();
  }
  // The bar is full while the message is shown.
  state_.progressValue = state_.progressMaximum;
  changed();
  if (showMessage) showMessage("Data transfer completed");
  // The dialog hides only after the message call returns.
  state_.visible = false;
  changed();
}

// Disconnect comes first, so no completion can arrive for a cancelled task. The start button is
// left as it is, because the next ShowMe enables it.
void TransferLogic::Command2_Click() {
  connector_.Disconnect();
  state_.transferring = false;
  state_.visible = false;
  changed();
}

// Doesn't call changed(), as it also runs while the window is being destroyed; a caller that needs
// the window updated does so itself.
void TransferLogic::Form_Unload() {
  connector_.Disconnect();
  state_.transferring = false;
}

}  // namespace varnel::corpsetup
