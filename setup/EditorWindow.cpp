/*
 * Builds the main window and passes control between the menus, the tab strip, the four pages and
 * the transfer dialog. The pages edit one shared model directly, so whatever replaces the model's
 * contents successfully, a file or a transfer, ends in selectTab(0) to redraw from it. A page is
 * refilled when its tab is chosen, which is how it picks up changes made on another page. The
 * transfer dialog is created on first use, reports back through callbacks and is dropped when it
 * unloads or the window closes.
 */
#include "setup/EditorWindow.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenuBar>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include "setup/ConfigFile.h"
#include "setup/ControlRules.h"
#include "setup/ServerSourcePage.h"
#include "setup/TransferDialog.h"
#include "setup/UserPage.h"
#include "setup/ViewPage.h"
#include "setup/ViewTreePage.h"

namespace varnel::corpsetup {
namespace {

const QString kProgramTitle = QStringLiteral("VarnelCorpSetup");

}  // namespace

// The context gets a lambda that reads showMessage at the time of each call, so a replacement
// assigned after construction also serves the pages and the transfer dialog. The pages take the
// context by reference, so it must be complete before they are created.
EditorWindow::EditorWindow(CorpConfig& model, RegUtils& registry, ConnectorFactory makeConnector, QWidget* parent)
    : QMainWindow(parent),
      model_(model),
      registry_(registry),
      makeConnector_(std::move(makeConnector)),
      context_{model, registry,
               [this](const QString& text) {
                 if (showMessage) showMessage(text);
               }},
      focus_(new SelectAllOnFocus(this)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Varnel Crporative Setup"));
  showMessage = [this](const QString& text) { QMessageBox::information(this, kProgramTitle, text, QMessageBox::Ok); };
  chooseFile = [this](bool save) { return askFileName(save); };

  QMenu* mMenu = menuBar()->addMenu(QStringLiteral("Menu"));
  mMenu->setObjectName(QStringLiteral("mMenu"));
  QAction* mOpen = mMenu->addAction(QStringLiteral("Open..."), this, [this] { mOpen_Click(); });
  mOpen->setObjectName(QStringLiteral("mOpen"));
  QAction* mSaveAs = mMenu->addAction(QStringLiteral("Save As..."), this, [this] { mSaveAs_Click(); });
  mSaveAs->setObjectName(QStringLiteral("mSaveAs"));
  QAction* mQuit = mMenu->addAction(QStringLiteral("Quit"), this, [this] { mQuit_Click(); });
  mQuit->setObjectName(QStringLiteral("mQuit"));
  QMenu* mCommand = menuBar()->addMenu(QStringLiteral("Command"));
  mCommand->setObjectName(QStringLiteral("mCommand"));
  // The two transfer actions are kept as members because they are disabled while a transfer runs.
  mGetData_ = mCommand->addAction(QStringLiteral("Get setup data..."), this, [this] { mGetData_Click(); });
  mGetData_->setObjectName(QStringLiteral("mGetData"));
  mSendData_ = mCommand->addAction(QStringLiteral("Send setup data..."), this, [this] { mSendData_Click(); });
  mSendData_->setObjectName(QStringLiteral("mSendData"));

  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  // One page shows at a time, in room for the largest: a tab neither grows
  // the window nor leaves it grown.
  pages_ = new QStackedWidget;
  TabStrip1_ = named<QTabBar>("TabStrip1");
  for (const char* caption : {"Servers and Sources", "Views", "Users", "Views_EX"}) {
    TabStrip1_->addTab(QString::fromLatin1(caption));
  }
  serverSourcePage_ = new ServerSourcePage(context_, *focus_);
  viewPage_ = new ViewPage(context_, *focus_);
  userPage_ = new UserPage(context_, *focus_);
  viewTreePage_ = new ViewTreePage(context_);
  layout->addWidget(TabStrip1_);
  // The pages go in in the order of the tab captions, since the tab index is used directly as the
  // page index.
  for (QWidget* page : std::initializer_list<QWidget*>{serverSourcePage_, viewPage_, userPage_, viewTreePage_}) {
    pages_->addWidget(page);
  }
  layout->addWidget(pages_, 1);
  setCentralWidget(central);

  // Set before the first refresh below, so the views page learns at start-up whether sources exist
  // and which ones it can offer.
  serverSourcePage_->onSourcesRefreshed = [this](bool anySource) {
    viewPage_->setAddEnabled(anySource);
    viewPage_->FillMonitorSourceList(viewPage_->monitorSourcePosition());
  };
  // Connected after the tabs and pages exist: adding the first tab already changes the current
  // index, and the handler would then use pages not yet created.
  connect(TabStrip1_, &QTabBar::currentChanged, this, [this] { TabStrip1_Click(); });

  // Start-up: an empty model, the first tab, the server and source lists.
  model_.InitCorpConfig();
  selectTab(0);
  serverSourcePage_->RefreshServerPage(-1);
  serverSourcePage_->RefreshSourcePage(-1);
}

// A loaded transfer dialog is a child of the window and goes with it.
EditorWindow::~EditorWindow() = default;

// QTabBar signals only a real change of index. Blocking that signal and calling the handler
// directly makes it run exactly once, whether the tab was selected before or not.
void EditorWindow::selectTab(int index) {
  {
    const QSignalBlocker block(TabStrip1_);
    TabStrip1_->setCurrentIndex(index);
  }
  TabStrip1_Click();
}

// Each page is asked for its present position before the refill, so the refresh is requested for
// the record being edited and not for the first one.
void EditorWindow::RefreshCurrentPage() {
  switch (TabStrip1_->currentIndex()) {
    case 0:
      serverSourcePage_->RefreshServerPage(serverSourcePage_->serverPosition());
      serverSourcePage_->RefreshSourcePage(serverSourcePage_->sourcePosition());
      break;
    case 1:
      viewPage_->RefreshViewPage(viewPage_->viewPosition());
      break;
    case 2:
      userPage_->RefreshUserPage(userPage_->userPosition());
      break;
    case 3:
      viewTreePage_->RefreshViewTree();
      break;
    default:
      break;
  }
}

void EditorWindow::TabStrip1_Click() {
  // The page is filled before it is brought to the front, so it does not appear with old contents.
  RefreshCurrentPage();
  pages_->setCurrentIndex(TabStrip1_->currentIndex());
}

QString EditorWindow::askFileName(bool save) {
  QFileDialog CommonDialog1(this);
  CommonDialog1.setObjectName(QStringLiteral("CommonDialog1"));
  CommonDialog1.setNameFilter(QStringLiteral("Varnel Config File (*.vgf)"));
  CommonDialog1.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  CommonDialog1.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // The overwrite question then names the file that is written.
  if (save) CommonDialog1.setDefaultSuffix(QStringLiteral("vgf"));
  if (CommonDialog1.exec() != QDialog::Accepted || CommonDialog1.selectedFiles().isEmpty()) return {};
  return CommonDialog1.selectedFiles().front();
}

void EditorWindow::mSaveAs_Click() {
  // An unset chooseFile counts as a cancelled dialog.
  QString name = chooseFile ? chooseFile(true) : QString();
  if (name.isEmpty()) return;
  // A name without a suffix would be hidden by the open dialog's filter.
  const QString fileName = QFileInfo(name).fileName();
  // Only the last path component is examined, so a dot in a folder name does not count:
  // "/data.old/plan" becomes "/data.old/plan.vgf", while "plan.v2" stays as it is.
  if (!fileName.isEmpty() && !fileName.contains(QLatin1Char('.'))) name += QStringLiteral(".vgf");
  const FileResult result = SaveConfigFile(model_, name.toStdString());
  if (result.outcome == FileOutcome::Failed) {
    context_.message(QStringLiteral("Unable to save the file: ") + QString::fromStdString(result.errorText));
  }
}

void EditorWindow::mOpen_Click() {
  const QString name = chooseFile ? chooseFile(false) : QString();
  if (name.isEmpty()) return;
  const FileResult result = OpenConfigFile(model_, name.toStdString());
  switch (result.outcome) {
    case FileOutcome::Done:
      // Redraws the first tab from the new model; the other pages follow when their tabs are
      // chosen.
      selectTab(0);
      break;
    case FileOutcome::WrongFormat:
      // The model holds what was read before the fault; every handler checks
      // its numbers against the model, so the lists still shown are harmless.
      context_.message(QStringLiteral("Vale faili formaat. "));
      break;
    case FileOutcome::Failed:
      context_.message(QStringLiteral("Unable to open the file: ") + QString::fromStdString(result.errorText));
      break;
    case FileOutcome::Ignored:
      break;
  }
}

// Goes through closeEvent, so quitting from the menu also unloads the transfer dialog.
void EditorWindow::mQuit_Click() { close(); }

TransferDialog* EditorWindow::transferDialog() const { return Form2_.data(); }

void EditorWindow::mGetData_Click() { ShowTransferDialog(1); }
void EditorWindow::mSendData_Click() { ShowTransferDialog(2); }

// Function type 1 gets setup data and 2 sends it. A dialog that is still loaded is reused with its
// connector; a new connector is made only together with a new dialog.
void EditorWindow::ShowTransferDialog(uint8_t functionType) {
  if (Form2_ == nullptr) {
    Form2_ = new TransferDialog(model_, registry_, makeConnector_(), this);
    Form2_->logic().showMessage = [this](const std::string& text) { context_.message(toQ(text)); };
    Form2_->logic().onModelReplaced = [this] { selectTab(0); };
    // A running transfer keeps its function: the menu starts no other one.
    Form2_->onTransferringChanged = [this](bool transferring) {
      mGetData_->setEnabled(!transferring);
      mSendData_->setEnabled(!transferring);
    };
    // The callback is a member of the dialog it disposes of. Deleting the dialog at once would
    // destroy the function while it runs, so deletion waits for the event loop.
    Form2_->onUnloaded = [this] {
      // Loaded again on the next use, from the designed values.
      if (Form2_ != nullptr) Form2_->deleteLater();
      // The QPointer would clear itself only at the real deletion. Clearing it now lets a menu
      // command given before then build a new dialog.
      Form2_ = nullptr;
    };
  }
  Form2_->ShowMe(functionType);
}

void EditorWindow::unloadTransferDialog() {
  if (Form2_ != nullptr) {
    // The callbacks go first, so that unloading cannot call back into the window. Were onUnloaded
    // to run during Form_Unload, it would clear Form2_, and the hide below would go through a null
    // pointer.
    Form2_->onUnloaded = nullptr;
    Form2_->onTransferringChanged = nullptr;
    Form2_->logic().Form_Unload();
    // Hidden explicitly, because deleteLater leaves the dialog on screen until the event loop
    // runs.
    Form2_->hide();
    Form2_->deleteLater();
    Form2_ = nullptr;
  }
}

// The dialog is unloaded before the close is accepted, and the close is never refused, even during
// a transfer.
void EditorWindow::closeEvent(QCloseEvent* event) {
  unloadTransferDialog();
  event->accept();
}

}  // namespace varnel::corpsetup
