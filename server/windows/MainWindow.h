#pragma once

#include <QMainWindow>
#include <QPointer>

class QAction;
class QCloseEvent;
class QLabel;

namespace varnel {

class MainForm;
class Settings;
class SrcTool;

// The main window of the windowed program: caption, status label and menu.
// Everything it shows and does lives in MainForm.
class MainWindow : public QMainWindow {
 public:
  explicit MainWindow(MainForm& form);

  // Restores a minimised window and brings it to the front.
  void activate();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  MainForm& m_form;
  QLabel* m_label = nullptr;
  QAction* m_srcConfig = nullptr;
  QAction* m_iil = nullptr;
  // The configuration windows, made on first use.
  QPointer<SrcTool> m_srcTool;
  QPointer<Settings> m_settings;
};

}  // namespace varnel
