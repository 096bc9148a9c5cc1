/*
 * Shows the transfer dialog as a thin view of TransferLogic. Typed text goes straight into the
 * logic's state through the textChanged handlers, and button clicks go to its click methods. The
 * logic answers through onChanged, which runs showState to copy the whole state back into the
 * widgets and to report when a transfer starts or ends. Closing takes one of two paths: done
 * cancels as the Cancel button does, while closeEvent unloads and tells the owner.
 */
#include "setup/TransferDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "setup/ControlRules.h"

namespace varnel::corpsetup {
namespace {

// What a title bar holds beside the title: the icon, three buttons, gaps.
constexpr int kTitleBarControls = 140;

}  // namespace

// Initialisation follows the order of the members in the class: connector_ takes ownership first,
// and logic_ then keeps a reference to it. On destruction logic_ goes first, so it can still
// detach its handlers from a live connector.
TransferDialog::TransferDialog(CorpConfig& model, RegUtils& registry, std::unique_ptr<TransferConnector> connector,
                               QWidget* parent)
    : QDialog(parent),
      connector_(std::move(connector)),
      logic_(std::make_unique<TransferLogic>(model, registry, *connector_)),
      focus_(new SelectAllOnFocus(this)) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("Corporative setup data transfer"));
  setModal(false);
  // Wide enough that a window manager need not cut the title.
  QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
  titleFont.setBold(true);
  setMinimumWidth(QFontMetrics(titleFont).horizontalAdvance(windowTitle()) + kTitleBarControls);

  Frame1_ = named<QGroupBox>("Frame1", QStringLiteral("Server"));
  Text1_ = named<QLineEdit>("Text1");
  limitTypedLength(Text1_, 15);
  Text2_ = named<QLineEdit>("Text2");
  limitTypedLength(Text2_, 5);
  Frame2_ = named<QGroupBox>("Frame2", QStringLiteral("User"));
  Text3_ = named<QLineEdit>("Text3");
  Text4_ = named<QLineEdit>("Text4");
  Text4_->setEchoMode(QLineEdit::Password);
  Command1_ = named<QPushButton>("Command1", QStringLiteral("Get data"));
  Command2_ = named<QPushButton>("Command2", QStringLiteral("Cancel"));
  ProgressBar1_ = named<QProgressBar>("ProgressBar1");
  ProgressBar1_->setMinimum(0);
  Label5_ = named<QLabel>("Label5");
  Label5_->setWordWrap(true);

  auto* server = new QFormLayout(Frame1_);
  server->addRow(named<QLabel>("Label1", QStringLiteral("Address:")), Text1_);
  server->addRow(named<QLabel>("Label2", QStringLiteral("Port:")), Text2_);
  auto* user = new QFormLayout(Frame2_);
  user->addRow(named<QLabel>("Label3", QStringLiteral("Name:")), Text3_);
  user->addRow(named<QLabel>("Label4", QStringLiteral("Password:")), Text4_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Command1_);
  buttons->addWidget(Command2_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Frame1_);
  layout->addWidget(Frame2_);
  layout->addWidget(ProgressBar1_);
  layout->addWidget(Label5_);
  layout->addLayout(buttons);
  // Enter starts the transfer whenever it can: a button that took the focus
  // (Cancel, after the started transfer disabled Get data) never takes over.
  for (QPushButton* button : {Command1_, Command2_}) button->setAutoDefault(false);
  Command1_->setDefault(true);

  for (QLineEdit* field : {Text1_, Text2_, Text3_, Text4_}) focus_->watch(field);

  // This reference points into logic_, so the handlers may use it as long as logic_ lives. They
  // write the state without raising onChanged, so typing doesn't trigger showState.
  TransferState& state = logic_->editableState();
  connect(Text1_, &QLineEdit::textChanged, this, [this, &state] { state.address = fromQ(Text1_->text()); });
  connect(Text2_, &QLineEdit::textChanged, this, [this, &state] { state.port = fromQ(Text2_->text()); });
  connect(Text3_, &QLineEdit::textChanged, this, [this, &state] { state.userName = fromQ(Text3_->text()); });
  connect(Text4_, &QLineEdit::textChanged, this, [this, &state] { state.password = fromQ(Text4_->text()); });
  connect(Command1_, &QPushButton::clicked, this, [this] { logic_->Command1_Click(); });
  connect(Command2_, &QPushButton::clicked, this, [this] { logic_->Command2_Click(); });
  logic_->onChanged = [this] { showState(); };
  // Brings the widgets in line with the initial state. Its visible flag is false, so the dialog
  // stays hidden until ShowMe.
  showState();
}

// Clearing onChanged first keeps the logic from calling showState on a window that is being
// destroyed. Form_Unload then disconnects, after which a running task raises no more events.
TransferDialog::~TransferDialog() {
  logic_->onChanged = nullptr;
  logic_->Form_Unload();
}

void TransferDialog::ShowMe(uint8_t functionType) {
  logic_->ShowMe(functionType);
  if (logic_->state().visible) {
    // The focus goes to the user name, since address and port are filled from the registry.
    Text3_->setFocus();
  }
}

void TransferDialog::showState() {
  const TransferState& s = logic_->state();
  Command1_->setText(toQ(s.command1Caption));
  Command1_->setEnabled(s.command1Enabled);
  // The maximum goes first because QProgressBar ignores a value outside its current range.
  ProgressBar1_->setMaximum(s.progressMaximum);
  ProgressBar1_->setValue(s.progressValue);
  ProgressBar1_->setVisible(s.progressVisible);
  Label5_->setText(toQ(s.errorText));
  Label5_->setVisible(s.errorVisible);
  // Only texts the logic changed are written, so the cursor stays put while typing.
  const std::pair<QLineEdit*, const std::string*> fields[] = {
      {Text1_, &s.address}, {Text2_, &s.port}, {Text3_, &s.userName}, {Text4_, &s.password}};
  for (const auto& [field, text] : fields) {
    if (fromQ(field->text()) != *text) setTextSilently(field, toQ(*text));
  }
  // Visibility comes after the texts, so the dialog appears with its contents already set.
  if (s.visible != isVisible()) setVisible(s.visible);
  // transferring_ holds what was last reported, so repeated state changes within one transfer
  // raise no second event.
  if (s.transferring != transferring_) {
    transferring_ = s.transferring;
    if (onTransferringChanged) onTransferringChanged(transferring_);
  }
}

// Command2_Click ends the task and hides the window through showState; the base class then sets
// the result and finishes the dialog.
void TransferDialog::done(int result) {
  logic_->Command2_Click();
  QDialog::done(result);
}

// The base closeEvent isn't called, since it would reject the dialog and so run done. Form_Unload
// doesn't raise onChanged, hence the explicit showState, which reports the end of a running
// transfer before onUnloaded.
void TransferDialog::closeEvent(QCloseEvent* event) {
  logic_->Form_Unload();
  showState();
  event->accept();
  if (onUnloaded) onUnloaded();
}

}  // namespace varnel::corpsetup
