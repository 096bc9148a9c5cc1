#pragma once

// The main window "Form1" of the configuration tool: the tab strip over the
// four pages, the file menu and the transfer menu. It edits the model in
// place; there is no copy, no undo and no question before closing.

#include <functional>
#include <memory>

#include <QMainWindow>
#include <QPointer>

#include "setup/EditorContext.h"
#include "setup/TransferConnector.h"

class QAction;
class QStackedWidget;
class QTabBar;

namespace varnel::corpsetup {

class SelectAllOnFocus;
class ServerSourcePage;
class TransferDialog;
class UserPage;
class ViewPage;
class ViewTreePage;

class EditorWindow : public QMainWindow {
 public:
  using ConnectorFactory = std::function<std::unique_ptr<TransferConnector>()>;

  EditorWindow(CorpConfig& model, RegUtils& registry, ConnectorFactory makeConnector, QWidget* parent = nullptr);
  ~EditorWindow() override;

  void RefreshCurrentPage();
  // Selects a tab and runs the tab handler, also when it is selected already.
  void selectTab(int index);

  void mOpen_Click();
  void mSaveAs_Click();
  void mQuit_Click();
  void mGetData_Click();
  void mSendData_Click();

  // The transfer dialog while it is loaded, else null.
  TransferDialog* transferDialog() const;

  // Asks for a file name ("" when cancelled); the common file dialog unless
  // replaced (tests answer without a dialog).
  std::function<QString(bool save)> chooseFile;
  // The message box; replaceable likewise.
  std::function<void(const QString& text)> showMessage;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void TabStrip1_Click();
  void ShowTransferDialog(uint8_t functionType);
  void unloadTransferDialog();
  QString askFileName(bool save);

  CorpConfig& model_;
  RegUtils& registry_;
  ConnectorFactory makeConnector_;
  EditorContext context_;
  SelectAllOnFocus* focus_;
  QTabBar* TabStrip1_;
  QStackedWidget* pages_;
  ServerSourcePage* serverSourcePage_;
  ViewPage* viewPage_;
  UserPage* userPage_;
  ViewTreePage* viewTreePage_;
  QAction* mGetData_;
  QAction* mSendData_;
  QPointer<TransferDialog> Form2_;
};

}  // namespace varnel::corpsetup
