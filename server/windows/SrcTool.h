#pragma once

#include <QDialog>

#include <cstdint>
#include <string>

#include "server/windows/SourceFields.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class QTabBar;

namespace varnel {

class DetectorPage;
class MainForm;
class SchedulerPage;
class SourceTable;

// "Data source properties": the sources the server records. Lists
// SourceTable, shows one record on four pages, and writes the shown record
// back (Apply, OK), after which the server reloads its sources. A name that
// cannot be used, a failed write or a full id range is refused with a
// message in the window and changes nothing.
class SrcTool : public QDialog {
 public:
  explicit SrcTool(MainForm& form, QWidget* parent = nullptr);

  // Shows the window and refreshes it from SourceTable; unapplied edits are dropped.
  void Switch(int16_t SrcIndex);

  // The message of the last refused action ("" when none).
  QString message() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  SourceTable& table();
  const SourceTable& table() const;
  void FillSourceList();
  void FillTextFilterList();
  void ShowSource(int position);
  void ShowTabPage(int index);
  void ClearFields();
  void EnableEditing(bool enabled);
  void EnableDatabaseFields(bool enabled);
  void enableApply();
  void showMessage(const std::string& text);
  // The shown record's index, 0 when none.
  int32_t shownIndex() const;
  SourceFields readFields() const;
  std::string defaultPath(const QString& name) const;
  // The number of text filters the server knows.
  int16_t textFilterCount() const;
  // The window and its buttons while the server reloads for it.
  void lockForReload(bool locked);
  // Stops the engine recording under a source name, so that nothing writes
  // to its key once the key is moved or deleted. False when one was running.
  bool releaseEngineOf(const std::string& name);
  // Reloads the server; false when the server is ending meanwhile.
  bool reload();

  void Text1_Change();
  void Command3_Click();  // Apply
  void Command1_Click();  // OK
  void Command4_Click();  // New
  void Command5_Click();  // Delete

  MainForm& m_form;
  bool m_filling = false;

  QComboBox* m_combo1;
  QPushButton* m_new;
  QPushButton* m_delete;
  QTabBar* m_tabs;
  QStackedLayout* m_pages;
  QGroupBox* m_frame1;
  QGroupBox* m_frame2;
  DetectorPage* m_detector;
  SchedulerPage* m_scheduler;
  QLineEdit* m_text1;
  QLineEdit* m_text2;
  QLineEdit* m_text3;
  QLineEdit* m_text4;
  QLineEdit* m_text6;
  QCheckBox* m_check3;
  QCheckBox* m_check1;
  QLineEdit* m_text8;
  QLineEdit* m_text7;
  QLineEdit* m_text15;
  QComboBox* m_combo2;
  QLineEdit* m_text16;
  QLabel* m_labelPath;
  QLabel* m_labelSave;
  QLabel* m_labelLimit;
  QLabel* m_labelPrealloc;
  QPushButton* m_ok;
  QPushButton* m_cancel;
  QPushButton* m_apply;
  QLabel* m_message;
};

}  // namespace varnel
