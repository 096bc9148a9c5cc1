#pragma once

#include <QDialog>

#include <cstdint>
#include <string>

#include "server/windows/GeneralSettingsModel.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace varnel {

class MainForm;

// "Settings": the archive folder and each drive's free-space reserve of the
// running server. Reserves switch on and off at once; OK writes every
// drive's reserve and the folder. An empty or relative folder is refused
// with a message in the window and nothing is written.
class Settings : public QDialog {
 public:
  explicit Settings(MainForm& form, QWidget* parent = nullptr);

  void GeneralEnabled(bool Enabled);
  int16_t VolumeIndex(const std::string& Volume);
  // Fills the window from the server's current state.
  void ShowData();

  QString message() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // The selected drive: a mount point.
  std::string selectedDrive() const;
  void fillDriveList();
  void RefreshDriveInfo();
  void Command1_Click();

  MainForm& m_form;
  GeneralSettingsModel m_model;
  bool m_filling = false;
  QGroupBox* m_frame3;
  QGroupBox* m_frame2;
  QLabel* m_label5;
  QLineEdit* m_text3;
  QComboBox* m_drive1;
  QCheckBox* m_check2;
  QLineEdit* m_text4;
  QProgressBar* m_progress;
  QPushButton* m_ok;
  QPushButton* m_cancel;
  QLabel* m_message;
};

}  // namespace varnel
