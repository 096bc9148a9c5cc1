/*
 * Edits the users of the shared model in place: each change of a name, right or view goes straight
 * into the selected CorpUser, with no separate save step. RefreshUserPage rebuilds the user list
 * and ShowUserProperties fills the fields for the selected one. Setting a field from code can run
 * its change handler, so filling is guarded by a flag and record pointers are fetched again after
 * such steps. A new password takes effect only through its OK button, and only as a hash.
 */
#include "setup/UserPage.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>

#include "common/RegUtils.h"
#include "common/Rights.h"
#include "common/SecureHash.h"
#include "setup/ControlRules.h"
#include "setup/CorpModelRules.h"
#include "setup/ToolSettings.h"

namespace varnel::corpsetup {

// The page keeps references to the context and its model, so both must outlive it. Signals are
// connected last, so filling the lists here runs none of the handlers.
UserPage::UserPage(const EditorContext& context, SelectAllOnFocus& focus, QWidget* parent)
    : QWidget(parent), context_(context), model_(context.model) {
  Frame9_ = named<QGroupBox>("Frame9", QStringLiteral("Users"));
  Combo9_ = named<QComboBox>("Combo9");
  Command7_ = named<QPushButton>("Command7", QStringLiteral("Add"));
  Command8_ = named<QPushButton>("Command8", QStringLiteral("Delete"));
  Frame10_ = named<QGroupBox>("Frame10", QStringLiteral("User properties"));
  Text11_ = named<QLineEdit>("Text11");
  Command10_ = named<QPushButton>("Command10", QStringLiteral("Set new password..."));
  Label21_ = named<QLabel>("Label21", QStringLiteral("Password:"));
  Text12_ = named<QLineEdit>("Text12");
  Text12_->setEchoMode(QLineEdit::Password);
  Command9_ = named<QPushButton>("Command9", QStringLiteral("OK"));
  List1_ = named<QListWidget>("List1");
  List2_ = named<QListWidget>("List2");
  // Row i of List2_ stands for kRightItems[i]; reading and writing the rights both rely on that
  // order. The flags let a row be ticked but not selected or edited.
  for (const RightItem& item : kRightItems) {
    auto* entry = new QListWidgetItem(QString::fromLatin1(item.caption), List2_);
    entry->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    entry->setCheckState(Qt::Unchecked);
  }
  {
    auto* props = new QFormLayout(Frame10_);
    props->addRow(QStringLiteral("Name:"), Text11_);
    auto* password = new QHBoxLayout;
    password->addWidget(Command10_);
    password->addWidget(Label21_);
    password->addWidget(Text12_);
    password->addWidget(Command9_);
    props->addRow(password);
    props->addRow(new QLabel(QStringLiteral("Views enabled for user:")));
    props->addRow(List1_);
    props->addRow(new QLabel(QStringLiteral("User rights:")));
    props->addRow(List2_);
    auto* layout = new QFormLayout(Frame9_);
    layout->addRow(QStringLiteral("User:"), Combo9_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Command7_);
    buttons->addWidget(Command8_);
    layout->addRow(buttons);
    layout->addRow(Frame10_);
  }
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(Frame9_, 0, Qt::AlignTop);
  row->addStretch();
  // Puts the password controls into their closed state, with only the button that opens the entry
  // visible.
  closePasswordEntry();
  focus.watch(Text11_);
  focus.watch(Text12_);

  // activated fires only when the user picks an entry; selections made by code get
  // ShowUserProperties by other calls.
  connect(Combo9_, &QComboBox::activated, this, [this] { ShowUserProperties(); });
  connect(Text11_, &QLineEdit::textChanged, this, [this] { Text11_Change(); });
  connect(Text12_, &QLineEdit::textChanged, this, [this] { Command9_->setEnabled(!Text12_->text().isEmpty()); });
  connect(List1_, &QListWidget::itemChanged, this, [this] { List1_Click(); });
  connect(List2_, &QListWidget::itemChanged, this, [this] { List2_Click(); });
  connect(Command10_, &QPushButton::clicked, this, [this] { Command10_Click(); });
  connect(Command9_, &QPushButton::clicked, this, [this] { Command9_Click(); });
  connect(Command7_, &QPushButton::clicked, this, [this] { Command7_Click(); });
  connect(Command8_, &QPushButton::clicked, this, [this] { Command8_Click(); });
}

int UserPage::userPosition() const { return Combo9_->currentIndex(); }

// Records are numbered from 1 and combo rows from 0. The pointer leads into the vector, so adding
// or removing users makes it invalid, and callers must check it for nullptr.
CorpUser* UserPage::selectedUser() { return RecordAt(model_.CorpUsers, Combo9_->currentIndex() + 1); }

// Position is a row from 0. Names come from the model, so call this after the model has changed.
// Without users the delete button is disabled and the properties are hidden.
void UserPage::RefreshUserPage(int position) {
  std::vector<std::string> names;
  for (const CorpUser& u : model_.CorpUsers) names.push_back(u.Name);
  refillList(Combo9_, names, position, [this] { ShowUserProperties(); });
  const bool any = !model_.CorpUsers.empty();
  Command8_->setEnabled(any);
  Frame10_->setVisible(any);
  ShowUserProperties();
}

void UserPage::closePasswordEntry() {
  Text12_->setVisible(false);
  Label21_->setVisible(false);
  Command9_->setVisible(false);
  setTextSilently(Text12_, QString());
  // Disabled here directly, without relying on the textChanged handler of the entry.
  Command9_->setEnabled(false);
  Command10_->setVisible(true);
}

// Closing the password entry first drops a half-typed password, so it can't be applied to the user
// selected next.
void UserPage::ShowUserProperties() {
  closePasswordEntry();
  const int u = Combo9_->currentIndex() + 1;
  if (u < 1) {
    Frame10_->setVisible(false);
    return;
  }
  if (selectedUser() == nullptr) return;
  showFromModel(Text11_, toQ(selectedUser()->Name));
  const CorpUser* user = selectedUser();  // the name's change handler refills the list
  if (user == nullptr) return;
  // setCheckState raises itemChanged for each box that changes. Without this flag List2_Click and
  // List1_Click would write half-filled lists back into the user.
  FillingUserPage_ = true;
  for (int i = 0; i < List2_->count(); ++i) {
    List2_->item(i)->setCheckState(HasFlag(user->Rights, kRightItems[i].bit) ? Qt::Checked : Qt::Unchecked);
  }
  FillUserViewList();
  // Views holds view numbers from 1, so number 2 ticks row 1. A number without a row is skipped
  // here but stays in the model until List1_Click rebuilds the vector.
  for (const int16_t e : user->Views) {
    if (e - 1 >= 0 && e - 1 < List1_->count()) List1_->item(e - 1)->setCheckState(Qt::Checked);
  }
  FillingUserPage_ = false;
}

// Blocks the list's signals itself, so it can also be called outside ShowUserProperties. It leaves
// all boxes unticked; the caller sets the ticks.
void UserPage::FillUserViewList() {
  const QSignalBlocker block(List1_);
  List1_->clear();
  for (const CorpView& view : model_.CorpViews) {
    auto* entry = new QListWidgetItem(toQ(view.Name), List1_);
    entry->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    entry->setCheckState(Qt::Unchecked);
  }
}

// Runs on each keystroke, and the refresh puts the new name into the user list at the same row.
// The refresh comes back to this text field, which by then matches the stored name.
void UserPage::Text11_Change() {
  if (CorpUser* user = selectedUser()) user->Name = fromQ(Text11_->text());
  RefreshUserPage(Combo9_->currentIndex());
}

void UserPage::List2_Click() {
  if (FillingUserPage_) return;
  CorpUser* user = selectedUser();
  if (user == nullptr) return;
  // Rights is rebuilt from the boxes alone. Each bit is distinct, so adding works like combining
  // flags: Report and Playback give 4 + 32 = 36.
  int32_t rights = 0;
  for (int i = 0; i < List2_->count(); ++i) {
    if (List2_->item(i)->checkState() == Qt::Checked) rights += kRightItems[i].bit;
  }
  user->Rights = rights;
}

void UserPage::List1_Click() {
  if (FillingUserPage_) return;
  CorpUser* user = selectedUser();
  if (user == nullptr) return;
  // The vector is rebuilt in row order with numbers from 1: ticks in rows 0 and 2 give {1, 3}.
  user->Views.clear();
  for (int i = 0; i < List1_->count(); ++i) {
    if (List1_->item(i)->checkState() == Qt::Checked) user->Views.push_back(static_cast<int16_t>(i + 1));
  }
}

void UserPage::Command10_Click() {
  Command10_->setVisible(false);
  Label21_->setVisible(true);
  Text12_->setVisible(true);
  Command9_->setVisible(true);
  // Handles pending events, such as those of the controls just shown, before the entry takes the
  // focus.
  QApplication::processEvents();
  Text12_->clear();
  Text12_->setFocus();
}

void UserPage::Command9_Click() {
  // Read before closePasswordEntry, which empties the field. An empty entry leaves the old hash in
  // place.
  const std::string password = fromQ(Text12_->text());
  closePasswordEntry();
  if (password.empty()) return;
  if (CorpUser* user = selectedUser()) user->PasswordHash = HashPassword(password);
}

// The initial password is read from the registry on each call, so a changed setting applies to the
// next user added. Names may repeat, since users are told apart by position.
void UserPage::Command7_Click() {
  CorpUser user;
  user.Name = "New User";
  user.PasswordHash =
      HashPassword(context_.registry.Registry_Get(kToolRegistryKey, kNewUserPasswordValue, kNewUserPasswordDefault));
  user.Rights = kRightReport;
  // View number 2, whether or not it exists; if it doesn't, the view list just shows no tick for
  // it.
  user.Views = {2};
  model_.CorpUsers.push_back(std::move(user));
  // The new user is last, so with four users now in the model row 3 is selected.
  RefreshUserPage(static_cast<int>(model_.CorpUsers.size()) - 1);
}

// Nothing in the model refers to a user, so a user goes without a check.
void UserPage::Command8_Click() {
  // The users lie contiguously in the vector, so the pointer's distance from data() is the index
  // to erase.
  if (CorpUser* user = selectedUser())
    model_.CorpUsers.erase(model_.CorpUsers.begin() + (user - model_.CorpUsers.data()));
  // The same row now belongs to the next user. After deleting the last of three the position is 2
  // with two users left, and refillList settles the selection.
  RefreshUserPage(Combo9_->currentIndex());
}

}  // namespace varnel::corpsetup
