#pragma once

// The transfer dialog "Form2": the window of TransferLogic. It shows the
// logic's state after every change and hands the typed texts to it.

#include <functional>
#include <memory>

#include <QDialog>

#include "setup/TransferLogic.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace varnel::corpsetup {

class SelectAllOnFocus;

class TransferDialog : public QDialog {
 public:
  TransferDialog(CorpConfig& model, RegUtils& registry, std::unique_ptr<TransferConnector> connector,
                 QWidget* parent = nullptr);
  ~TransferDialog() override;

  void ShowMe(uint8_t functionType);
  TransferLogic& logic() { return *logic_; }

  // The user closed the dialog with its close box: it is unloaded.
  std::function<void()> onUnloaded;
  // A transfer started or ended.
  std::function<void(bool transferring)> onTransferringChanged;

  // Escape and every other close that does not unload: the transfer is
  // cancelled as by the Cancel button.
  void done(int result) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void showState();

  std::unique_ptr<TransferConnector> connector_;
  std::unique_ptr<TransferLogic> logic_;
  SelectAllOnFocus* focus_;

  QGroupBox* Frame1_;
  QLineEdit* Text1_;
  QLineEdit* Text2_;
  QGroupBox* Frame2_;
  QLineEdit* Text3_;
  QLineEdit* Text4_;
  QPushButton* Command1_;
  QPushButton* Command2_;
  QProgressBar* ProgressBar1_;
  QLabel* Label5_;
  bool transferring_ = false;
};

}  // namespace varnel::corpsetup
