/*
 * Lets the user edit servers and sources directly in the shared model: each change handler writes
 * its field to the selected record at once, with no apply step. The position in a combo box is the
 * only link to the model, position p standing for record p + 1, so the boxes must be refilled
 * after records are added, deleted or renamed. Each refill ends by showing the selected record's
 * properties. Sources refer to servers by number, so changes to the server list also redraw the
 * source's properties, and source refills are reported to the window through onSourcesRefreshed.
 */
#include "setup/ServerSourcePage.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/StringHelpers.h"
#include "setup/ControlRules.h"
#include "setup/CorpModelRules.h"

namespace varnel::corpsetup {
namespace {

// The usual length of a name and of an address (a host name or an IPv4 address).
const QString kNameSample = QStringLiteral("Warehouse recorder 12");
const QString kAddressSample = QStringLiteral("recorder-12.example.internal");

}  // namespace

// The property frames sit inside the list frames so that they can be hidden on their own when no
// record is selected. Signals are connected last, so setting up the widgets runs no handler.
ServerSourcePage::ServerSourcePage(const EditorContext& context, SelectAllOnFocus& focus, QWidget* parent)
    : QWidget(parent), context_(context), model_(context.model) {
  Frame1_ = named<QGroupBox>("Frame1", QStringLiteral("Servers"));
  Combo1_ = named<QComboBox>("Combo1");
  Command1_ = named<QPushButton>("Command1", QStringLiteral("Add"));
  Command2_ = named<QPushButton>("Command2", QStringLiteral("Delete"));
  Frame2_ = named<QGroupBox>("Frame2", QStringLiteral("Server properties"));
  Text1_ = named<QLineEdit>("Text1");
  Text2_ = named<QLineEdit>("Text2");
  Text3_ = named<QLineEdit>("Text3");
  // Five characters are enough for the largest port, 65535.
  limitTypedLength(Text3_, 5);
  fitWidthTo(Text1_, kNameSample);
  fitWidthTo(Text2_, kAddressSample);
  {
    auto* props = new QFormLayout(Frame2_);
    props->addRow(QStringLiteral("Name:"), Text1_);
    props->addRow(QStringLiteral("Address:"), Text2_);
    props->addRow(QStringLiteral("Port:"), Text3_);
    auto* layout = new QFormLayout(Frame1_);
    layout->addRow(QStringLiteral("Server: "), Combo1_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Command1_);
    buttons->addWidget(Command2_);
    layout->addRow(buttons);
    layout->addRow(Frame2_);
  }

  Frame3_ = named<QGroupBox>("Frame3", QStringLiteral("Sources"));
  Combo2_ = named<QComboBox>("Combo2");
  Command3_ = named<QPushButton>("Command3", QStringLiteral("Add"));
  Command4_ = named<QPushButton>("Command4", QStringLiteral("Delete"));
  Frame4_ = named<QGroupBox>("Frame4", QStringLiteral("Source properties"));
  Text4_ = named<QLineEdit>("Text4");
  Combo3_ = named<QComboBox>("Combo3");
  Text5_ = named<QLineEdit>("Text5");
  limitTypedLength(Text5_, 4);
  fitWidthTo(Text4_, kNameSample);
  {
    auto* props = new QFormLayout(Frame4_);
    props->addRow(QStringLiteral("Name:"), Text4_);
    props->addRow(QStringLiteral("Server:"), Combo3_);
    props->addRow(QStringLiteral("SrcID:"), Text5_);
    auto* layout = new QFormLayout(Frame3_);
    layout->addRow(QStringLiteral("Source:"), Combo2_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Command3_);
    buttons->addWidget(Command4_);
    layout->addRow(buttons);
    layout->addRow(Frame4_);
  }
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(Frame1_, 0, Qt::AlignTop);
  row->addWidget(Frame3_, 0, Qt::AlignTop);

  for (QLineEdit* field : {Text1_, Text2_, Text3_, Text4_, Text5_}) focus.watch(field);

  // QComboBox emits activated for a choice by the user, not for a selection made in code. Code
  // that selects an entry therefore has to run the matching handler itself.
  connect(Combo1_, &QComboBox::activated, this, [this] { ShowServerProperties(); });
  connect(Combo2_, &QComboBox::activated, this, [this] { ShowSourceProperties(); });
  connect(Combo3_, &QComboBox::activated, this, [this] { Combo3_Click(); });
  // Unlike activated, textChanged also fires when code sets a different text, so filling a field
  // from the model can run its change handler.
  connect(Text1_, &QLineEdit::textChanged, this, [this] { Text1_Change(); });
  connect(Text2_, &QLineEdit::textChanged, this, [this] { Text2_Change(); });
  connect(Text3_, &QLineEdit::textChanged, this, [this] { Text3_Change(); });
  connect(Text4_, &QLineEdit::textChanged, this, [this] { Text4_Change(); });
  connect(Text5_, &QLineEdit::textChanged, this, [this] { Text5_Change(); });
  connect(Command1_, &QPushButton::clicked, this, [this] { Command1_Click(); });
  connect(Command2_, &QPushButton::clicked, this, [this] { Command2_Click(); });
  connect(Command3_, &QPushButton::clicked, this, [this] { Command3_Click(); });
  connect(Command4_, &QPushButton::clicked, this, [this] { Command4_Click(); });
}

int ServerSourcePage::serverPosition() const { return Combo1_->currentIndex(); }
int ServerSourcePage::sourcePosition() const { return Combo2_->currentIndex(); }

// An empty box has position -1, which becomes number 0 and gives null. The result points into the
// model's vector, so it must not be kept across an addition or deletion.
CorpServer* ServerSourcePage::selectedServer() { return RecordAt(model_.CorpServers, Combo1_->currentIndex() + 1); }
CorpSource* ServerSourcePage::selectedSource() { return RecordAt(model_.CorpSources, Combo2_->currentIndex() + 1); }

// Rebuilds the list from the model, then the buttons, then the properties of whatever is selected
// afterwards.
void ServerSourcePage::RefreshServerPage(int position) {
  std::vector<std::string> names;
  for (const CorpServer& s : model_.CorpServers) names.push_back(s.Name);
  refillList(Combo1_, names, position, [this] { ShowServerProperties(); });
  const bool any = !model_.CorpServers.empty();
  Command2_->setEnabled(any);
  // Adding a source needs a server, because a new source starts out on server 1.
  Command3_->setEnabled(any);
  ShowServerProperties();
}

void ServerSourcePage::ShowServerProperties() {
  const int s = Combo1_->currentIndex() + 1;
  // With nothing selected there is no record to edit, so the fields are hidden; otherwise they
  // would show the values of the previous one.
  if (s < 1) {
    Frame2_->setVisible(false);
    return;
  }
  CorpServer* server = selectedServer();
  if (server == nullptr) return;
  showFromModel(Text1_, toQ(server->Name));
  server = selectedServer();  // the name's change handler refills the list
  if (server == nullptr) return;
  showFromModel(Text2_, toQ(server->Address));
  // The shown port passes through the port rule, as typed text would.
  server->Port = StrToLongInRange(std::to_string(server->Port), 0, 65535, 8765);
  // The number was stored just above, so Text3_Change has no need to run for it.
  setTextSilently(Text3_, QString::number(server->Port));
  Frame2_->setVisible(true);
}

// Runs on each keystroke. The name is stored first because the refill reads the names back from
// the model, and that is how the list follows the typing.
void ServerSourcePage::Text1_Change() {
  if (CorpServer* server = selectedServer()) server->Name = fromQ(Text1_->text());
  RefreshServerPage(Combo1_->currentIndex());
}

void ServerSourcePage::Text2_Change() {
  if (CorpServer* server = selectedServer()) server->Address = fromQ(Text2_->text());
}

// The model gets the number after the port rule, while the field keeps the text as typed, so a
// half-typed port is not rewritten under the cursor.
void ServerSourcePage::Text3_Change() {
  if (CorpServer* server = selectedServer()) server->Port = StrToLongInRange(fromQ(Text3_->text()), 0, 65535, 8765);
}

void ServerSourcePage::Command1_Click() {
  CorpServer server;
  // Numbered by the present count, so names can repeat: after deleting "Server 1" of three, the
  // next one added is "Server 3" again. References go by number, so equal names do not mix up
  // records.
  server.Name = "Server " + std::to_string(Combo1_->count() + 1);
  server.Address = "127.0.0.1";
  server.Port = 8765;
  model_.CorpServers.push_back(std::move(server));
  RefreshServerPage(static_cast<int>(model_.CorpServers.size()) - 1);
  // Refills the server choice in the source properties, so the new server can be picked there at
  // once.
  ShowSourceProperties();
}

void ServerSourcePage::Command2_Click() {
  const auto s = static_cast<int16_t>(Combo1_->currentIndex() + 1);
  // Checked here for the sake of the message; DeleteServer makes the same check but only answers
  // false.
  if (ServerHasSources(model_, s)) {
    context_.message(QStringLiteral("Seda serverit kustutada ei saa, kuna on olemas allikad mis on temaga seotud"));
    return;
  }
  DeleteServer(model_, s);
  // The box still has its old position here, and after the erase that position belongs to the
  // server that followed the deleted one.
  RefreshServerPage(Combo1_->currentIndex());
  // DeleteServer may have renumbered the source's ServerIndex, so its server choice has to be
  // drawn again from the new numbers.
  ShowSourceProperties();
}

void ServerSourcePage::RefreshSourcePage(int position) {
  std::vector<std::string> names;
  for (const CorpSource& s : model_.CorpSources) names.push_back(s.Name);
  refillList(Combo2_, names, position, [this] { ShowSourceProperties(); });
  const bool any = !model_.CorpSources.empty();
  Command4_->setEnabled(any);
  ShowSourceProperties();
  // Called last, when this page is up to date. It also runs for a renamed source, so the views
  // page gets the new name.
  if (onSourcesRefreshed) onSourcesRefreshed(any);
}

// Leaves nothing selected and passes no handler, so refilling does not itself store a server
// number in the source. The caller makes the selection.
void ServerSourcePage::FillSourceServerList() {
  std::vector<std::string> names;
  for (const CorpServer& s : model_.CorpServers) names.push_back(s.Name);
  refillList(Combo3_, names, -1, nullptr);
  selectSilently(Combo3_, -1);
}

void ServerSourcePage::ShowSourceProperties() {
  const int i = Combo2_->currentIndex() + 1;
  if (i < 1) {
    Frame4_->setVisible(false);
    return;
  }
  CorpSource* source = selectedSource();
  if (source == nullptr) return;
  showFromModel(Text4_, toQ(source->Name));
  source = selectedSource();  // the name's change handler refills the list
  if (source == nullptr) return;
  source->SrcID = static_cast<int16_t>(StrToLongInRange(std::to_string(source->SrcID), 0, 65535, 0));
  setTextSilently(Text5_, QString::number(source->SrcID));
  // The list has to hold the current servers before one is selected in it: ServerIndex 3 selects
  // position 2.
  FillSourceServerList();
  // A server number that names no server selects nothing and stays stored.
  selectFromCode(Combo3_, source->ServerIndex - 1, [this] { Combo3_Click(); });
  Frame4_->setVisible(true);
}

// Position 0 is stored as server 1. With nothing selected, -1 is stored as 0, which names no
// server.
void ServerSourcePage::Combo3_Click() {
  if (CorpSource* source = selectedSource()) source->ServerIndex = static_cast<int16_t>(Combo3_->currentIndex() + 1);
}

// As with server names, the text is stored before the refill that reads it, and the refill also
// tells the views page.
void ServerSourcePage::Text4_Change() {
  if (CorpSource* source = selectedSource()) source->Name = fromQ(Text4_->text());
  RefreshSourcePage(Combo2_->currentIndex());
}

void ServerSourcePage::Text5_Change() {
  if (CorpSource* source = selectedSource()) {
    source->SrcID = static_cast<int16_t>(StrToLongInRange(fromQ(Text5_->text()), 0, 65535, 0));
  }
}

void ServerSourcePage::Command3_Click() {
  CorpSource source;
  source.Name = "Source " + std::to_string(Combo2_->count() + 1);
  source.SrcID = 0;
  // Server 1 exists at this point, because the button is enabled only while there are servers.
  source.ServerIndex = 1;
  model_.CorpSources.push_back(std::move(source));
  RefreshSourcePage(static_cast<int>(model_.CorpSources.size()) - 1);
}

void ServerSourcePage::Command4_Click() {
  const auto i = static_cast<int16_t>(Combo2_->currentIndex() + 1);
  // Refused because DeleteSource would leave the record in place without telling the user why.
  if (SourceHasMonitors(model_, i)) {
    context_.message(QStringLiteral("Seda allika kustutada ei saa, kuna on olemas monitorid mis on temaga seotud"));
    return;
  }
  // The check above does not cover this case, since a view of type 0 has no monitors. It keeps at
  // least one source for as long as there are views, matching the rule that views can be added
  // only when a source exists.
  if (!model_.CorpViews.empty() && model_.CorpSources.size() == 1 && i == 1) {
    context_.message(QStringLiteral("Viimase allika ei saa kustutada kui on defineeritud vähemalt üks vaade."));
    return;
  }
  DeleteSource(model_, i);
  // Besides redrawing this page, the refresh makes the views page reload its source list, whose
  // positions have shifted with the deletion.
  RefreshSourcePage(Combo2_->currentIndex());
}

}  // namespace varnel::corpsetup
