/*
 * Puts a menu and a status label in front of MainForm. Menu items call the form's click handlers,
 * and the form answers through callbacks that the constructor sets: they change the label, enable
 * items, and open or drop the configuration windows. Closing the window does not close it but asks
 * the form to unload.
 */
#include "server/windows/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>

#include "platform/CodePage1257.h"
#include "server/service/MainForm.h"
#include "server/windows/Settings.h"
#include "server/windows/SrcTool.h"

namespace varnel {

namespace {

QString fromCodePage(const std::string& text) {
  return QString::fromStdString(varnel::platform::CodePage1257::toUtf8(text));
}

QAction* addItem(QMenu* menu, const char* name, const char* caption) {
  QAction* action = menu->addAction(QString::fromLatin1(caption));
  action->setObjectName(QString::fromLatin1(name));
  return action;
}

}  // namespace

MainWindow::MainWindow(MainForm& form) : m_form(form) {
  setObjectName("MainForm");
  setWindowTitle("Varnel2 Service");
  m_label = new QLabel(this);
  m_label->setObjectName("Label1");
  m_label->setWordWrap(true);
  // The label is the whole window: without the layout's margin its first
  // character would sit on the window's edge.
  m_label->setMargin(style()->pixelMetric(QStyle::PM_LayoutLeftMargin));
  setCentralWidget(m_label);
  QMenu* menu = menuBar()->addMenu("Menu");
  menu->setObjectName("Menu");
  QAction* general = addItem(menu, "GeneralCfg", "General settings");
  m_srcConfig = addItem(menu, "SrcConfig", "Sources");
  QAction* users = addItem(menu, "UsersCfg", "Users");
  m_iil = addItem(menu, "IIL", "Log Internal Info");
  QAction* quit = addItem(menu, "Quit", "Quit");
  connect(general, &QAction::triggered, this, [this] { m_form.GeneralCfg_Click(); });
  connect(m_srcConfig, &QAction::triggered, this, [this] { m_form.SrcConfig_Click(); });
  connect(users, &QAction::triggered, this, [this] { m_form.UsersCfg_Click(); });
  connect(m_iil, &QAction::triggered, this, [this] { m_form.IIL_Click(); });
  connect(quit, &QAction::triggered, this, [this] { m_form.Quit_Click(); });

  // The callbacks below report only later changes, so the caption and enabled state the form
  // already has are read once here.
  m_label->setText(fromCodePage(m_form.labelCaption()));
  m_srcConfig->setEnabled(m_form.menuItemsEnabled());
  m_iil->setEnabled(m_form.menuItemsEnabled());
  // These callbacks capture this and are not taken back, so the window has to live as long as the
  // form can call them.
  m_form.onLabelChanged = [this](const std::string& text) { m_label->setText(fromCodePage(text)); };
  m_form.onMenuItemsEnabled = [this](bool enabled) {
    m_srcConfig->setEnabled(enabled);
    m_iil->setEnabled(enabled);
  };
  m_form.onActivateRequested = [this] { activate(); };
  m_form.onGeneralCfg = [this] {
    // The QPointer turns null when its dialog is deleted, so the next click makes a new one. The
    // main window is the parent and owns it.
    if (!m_settings) m_settings = new Settings(m_form, this);
    m_settings->show();
    m_settings->raise();
    m_settings->ShowData();
  };
  m_form.onSrcConfig = [this] {
    if (!m_srcTool) m_srcTool = new SrcTool(m_form, this);
    m_srcTool->Switch(-1);
  };
  // A window's own handler may be what ends the form: it goes once that
  // handler has returned.
  m_form.onUnloadWindows = [this] {
    // A window that was not opened yet is null here and is skipped.
    for (QDialog* window : std::initializer_list<QDialog*>{m_srcTool, m_settings}) {
      if (window == nullptr) continue;
      window->hide();
      window->deleteLater();
    }
    // deleteLater leaves the QPointers set until the event loop deletes the dialogs. Clearing them
    // now keeps a click in between from reusing a window that is about to go.
    m_srcTool = nullptr;
    m_settings = nullptr;
  };
  resize(480, 160);
}

void MainWindow::activate() {
  // show() alone would leave a minimised window minimised. The test keeps showNormal() from
  // shrinking a maximised one.
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The window stays until the form has unloaded and the program ends.
  event->ignore();
  m_form.Unload(MainForm::kUnloadByUser);
}

}  // namespace varnel
