/*
 * Edits the views of the shared model and the monitors inside each view, writing each change
 * directly into the selected record. Control runs downwards: RefreshViewPage rebuilds the view
 * list, ShowViewProperties fills the fields of one view, RefreshMonitorList lists its monitors and
 * ShowMonitorProperties shows one of them. Views, monitors and sources are numbered from 1 in the
 * model, while combo rows start at 0. Handlers may run in the middle of filling, so record
 * pointers are fetched again after steps that can trigger them.
 */
#include "setup/ViewPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "common/StringHelpers.h"
#include "setup/ControlRules.h"
#include "setup/CorpModelRules.h"

namespace varnel::corpsetup {
// The row is the stored ViewType, 0 to 3, so the order must not change and a new type belongs at
// the end.
QStringList viewTypeNames() {
  return {QStringLiteral("Default"), QStringLiteral("Image + Event"), QStringLiteral("Image"),
          QStringLiteral("Image + Event + Event")};
}

// The page keeps references to the context and its model, which must outlive it. Widgets are built
// and the type list is filled before any signal is connected.
ViewPage::ViewPage(const EditorContext& context, SelectAllOnFocus& focus, QWidget* parent)
    : QWidget(parent), context_(context), model_(context.model) {
  Frame5_ = named<QGroupBox>("Frame5", QStringLiteral("Views"));
  Combo4_ = named<QComboBox>("Combo4");
  Command5_ = named<QPushButton>("Command5", QStringLiteral("Add"));
  Command6_ = named<QPushButton>("Command6", QStringLiteral("Delete"));
  Frame6_ = named<QGroupBox>("Frame6", QStringLiteral("View properties"));
  Text6_ = named<QLineEdit>("Text6");
  Combo5_ = named<QComboBox>("Combo5");
  Combo8_ = named<QComboBox>("Combo8");
  Combo6_ = named<QComboBox>("Combo6");
  Frame7_ = named<QGroupBox>("Frame7", QStringLiteral("Monitor properties"));
  Text13_ = named<QLineEdit>("Text13");
  Combo7_ = named<QComboBox>("Combo7");
  Label14_ = named<QLabel>("Label14", QStringLiteral("PlayerID:"));
  Check1_ = named<QCheckBox>("Check1", QStringLiteral("Additional Data"));
  Frame8_ = named<QGroupBox>("Frame8");
  Text7_ = named<QLineEdit>("Text7");
  Text8_ = named<QLineEdit>("Text8");
  Text9_ = named<QLineEdit>("Text9");
  Text10_ = named<QLineEdit>("Text10");

  {
    auto* coordinates = new QFormLayout(Frame8_);
    coordinates->addRow(QStringLiteral("Left:"), Text7_);
    coordinates->addRow(QStringLiteral("Top:"), Text8_);
    coordinates->addRow(QStringLiteral("Width:"), Text9_);
    coordinates->addRow(QStringLiteral("Height:"), Text10_);
    auto* monitor = new QFormLayout(Frame7_);
    monitor->addRow(QStringLiteral("Name:"), Text13_);
    monitor->addRow(QStringLiteral("Source:"), Combo7_);
    monitor->addRow(Label14_);
    monitor->addRow(Check1_);
    monitor->addRow(Frame8_);
    auto* view = new QFormLayout(Frame6_);
    view->addRow(QStringLiteral("Name:"), Text6_);
    view->addRow(QStringLiteral("Type:"), Combo5_);
    view->addRow(QStringLiteral("Parent view:"), Combo8_);
    view->addRow(QStringLiteral("Monitor:"), Combo6_);
    view->addRow(Frame7_);
    auto* layout = new QFormLayout(Frame5_);
    layout->addRow(QStringLiteral("View:"), Combo4_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Command5_);
    buttons->addWidget(Command6_);
    layout->addRow(buttons);
    layout->addRow(Frame6_);
  }
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(Frame5_, 0, Qt::AlignTop);
  row->addStretch();

  Combo5_->addItems(viewTypeNames());
  // Adding items to an empty combo box selects the first one; this takes that back, as no view is
  // shown yet.
  selectSilently(Combo5_, -1);
  for (QLineEdit* field : {Text6_, Text7_, Text8_, Text9_, Text10_}) focus.watch(field);

  // activated reports only choices by the user. Where code selects a row, the matching handler is
  // passed along as a callback or called directly.
  connect(Combo4_, &QComboBox::activated, this, [this] { ShowViewProperties(); });
  connect(Combo5_, &QComboBox::activated, this, [this] { Combo5_Click(); });
  connect(Combo8_, &QComboBox::activated, this, [this] { Combo8_Click(); });
  connect(Combo6_, &QComboBox::activated, this, [this] { ShowMonitorProperties(Combo4_->currentIndex() + 1); });
  connect(Combo7_, &QComboBox::activated, this, [this] { Combo7_Click(); });
  // clicked, unlike toggled, isn't raised by setChecked, so showing a monitor doesn't count as a
  // change by the user.
  connect(Check1_, &QCheckBox::clicked, this, [this] { Check1_Click(); });
  connect(Text6_, &QLineEdit::textChanged, this, [this] { Text6_Change(); });
  connect(Text13_, &QLineEdit::textChanged, this, [this] { Text13_Change(); });
  // The four fields share one handler; the member pointer names the coordinate that each field
  // writes.
  connect(Text7_, &QLineEdit::textChanged, this, [this] { coordinateChanged(Text7_, &CorpMonitor::Left); });
  connect(Text8_, &QLineEdit::textChanged, this, [this] { coordinateChanged(Text8_, &CorpMonitor::Top); });
  connect(Text9_, &QLineEdit::textChanged, this, [this] { coordinateChanged(Text9_, &CorpMonitor::Width); });
  connect(Text10_, &QLineEdit::textChanged, this, [this] { coordinateChanged(Text10_, &CorpMonitor::Height); });
  connect(Command5_, &QPushButton::clicked, this, [this] { Command5_Click(); });
  connect(Command6_, &QPushButton::clicked, this, [this] { Command6_Click(); });
}

void ViewPage::setAddEnabled(bool enabled) { Command5_->setEnabled(enabled); }
int ViewPage::viewPosition() const { return Combo4_->currentIndex(); }

// The pointer leads into the vector and becomes invalid when views are added or removed. Callers
// check it for nullptr.
CorpView* ViewPage::selectedView() { return RecordAt(model_.CorpViews, Combo4_->currentIndex() + 1); }

// Depends on both combo boxes: the row of Combo6_ counts within the view selected in Combo4_.
CorpMonitor* ViewPage::selectedMonitor() {
  CorpView* view = selectedView();
  return view == nullptr ? nullptr : RecordAt(view->Monitors, Combo6_->currentIndex() + 1);
}

// Position is a row from 0. Call it after the views have changed; it rereads the names and then
// shows the selected view, or hides the properties if there are no views.
void ViewPage::RefreshViewPage(int position) {
  std::vector<std::string> names;
  for (const CorpView& v : model_.CorpViews) names.push_back(v.Name);
  refillList(Combo4_, names, position, [this] { ShowViewProperties(); });
  const bool any = !model_.CorpViews.empty();
  Command6_->setEnabled(any);
  Frame6_->setVisible(any);
  ShowViewProperties();
}

void ViewPage::ShowViewProperties() {
  const int v = Combo4_->currentIndex() + 1;
  // No row is selected (-1 + 1 = 0), so there is nothing to show.
  if (v < 1) {
    Frame6_->setVisible(false);
    return;
  }
  if (selectedView() == nullptr) return;
  showFromModel(Text6_, toQ(selectedView()->Name));
  CorpView* view = selectedView();  // the name's change handler refills the list
  if (view == nullptr) return;
  // Valid types are the rows of Combo5_, so with four entries a stored 4 or -1 is reported and
  // replaced by 0.
  if (view->ViewType < 0 || view->ViewType >= Combo5_->count()) {
    context_.message(QStringLiteral("Unknown view type. Switching to DEFAULT"));
    // The view is looked up again after the message, in case the selection or the views changed
    // while it was shown.
    view = selectedView();
    if (view == nullptr) return;
    view->ViewType = 0;
  }
  selectFromCode(Combo5_, view->ViewType, [this] { Combo5_Click(); });
  // The selection above is given Combo5_Click as its callback, which passes the view to
  // SetViewType, so the record is fetched once more.
  view = selectedView();
  if (view == nullptr) return;
  {
    const QSignalBlocker block(Combo8_);
    Combo8_->clear();
    // The "---" entry takes row 0 for no parent, which moves view n to row n. ParentIndex can
    // therefore be used as the row without conversion.
    QStringList parents{QStringLiteral("---")};
    for (const CorpView& other : model_.CorpViews) parents.append(toQ(other.Name));
    Combo8_->addItems(parents);
  }
  // Storing the same parent again would change nothing; a stored parent that
  // names no view selects nothing.
  selectSilently(Combo8_, view->ParentIndex);
  // A newly shown view starts at its first monitor.
  RefreshMonitorList(v, 0);
}

// Runs on each keystroke; the refresh keeps the row and updates the name in the view list and in
// the list of parents.
void ViewPage::Text6_Change() {
  if (CorpView* view = selectedView()) view->Name = fromQ(Text6_->text());
  RefreshViewPage(Combo4_->currentIndex());
}

// The type goes through SetViewType instead of being assigned here, and the monitor list is then
// read anew from the model, starting at its first row.
void ViewPage::Combo5_Click() {
  const auto v = static_cast<int16_t>(Combo4_->currentIndex() + 1);
  SetViewType(model_, v, static_cast<int16_t>(Combo5_->currentIndex()));
  RefreshMonitorList(v, 0);
}

void ViewPage::Combo8_Click() {
  CorpView* view = selectedView();
  // p is the number of the chosen parent, with 0 for none, and is directly comparable with the
  // view number v.
  const int p = Combo8_->currentIndex();
  if (view == nullptr || p < 0) return;
  const int v = Combo4_->currentIndex() + 1;
  if (p == v) {
    context_.message(QStringLiteral("Vaade ei saa olla iseenda alamvaateks."));
  } else if (!ViewChainContains(model_, static_cast<int16_t>(p), static_cast<int16_t>(v))) {
    // Stored only if v isn't already among the ancestors of p, which keeps the parent chain free
    // of loops. If view 2 has parent 1, choosing 2 as the parent of 1 is refused.
    view->ParentIndex = static_cast<int16_t>(p);
    return;
  } else {
    context_.message(QStringLiteral("Valitud vaade kulub alamvaadete hulka."));
  }
  // After a refusal the combo box returns to the stored parent. The view is looked up again
  // because a message was shown in between.
  if (CorpView* again = selectedView()) selectSilently(Combo8_, again->ParentIndex);
}

// The view comes as a number from 1, and a number without a record gives an empty list and a
// hidden monitor frame. The callback keeps the number, so it shows the same view's monitor.
void ViewPage::RefreshMonitorList(int view, int position) {
  CorpView* v = RecordAt(model_.CorpViews, view);
  std::vector<std::string> names;
  if (v != nullptr) {
    for (const CorpMonitor& m : v->Monitors) names.push_back(m.Name);
  }
  refillList(Combo6_, names, position, [this, view] { ShowMonitorProperties(view); });
  Frame7_->setVisible(!names.empty());
  ShowMonitorProperties(view);
}

void ViewPage::ShowMonitorProperties(int view) {
  const int m = Combo6_->currentIndex() + 1;
  if (m < 1) {
    Frame7_->setVisible(false);
    return;
  }
  CorpView* v = RecordAt(model_.CorpViews, view);
  CorpMonitor* monitor = v == nullptr ? nullptr : RecordAt(v->Monitors, m);
  // The row has no matching monitor in this view, so the fields are left untouched.
  if (monitor == nullptr) return;
  Frame7_->setVisible(true);
  // A source number that names no source selects nothing.
  selectFromCode(Combo7_, monitor->SourceIndex - 1, [this] { Combo7_Click(); });
  {
    // Keeps handlers quiet while the box takes the stored value; nothing was changed by the user.
    const QSignalBlocker block(Check1_);
    Check1_->setChecked(monitor->AdditionalData);
  }
  // The coordinate fields are shown only for a monitor with additional data.
  Frame8_->setVisible(monitor->AdditionalData);
  Label14_->setText(QStringLiteral("PlayerID: ") + QString::number(monitor->PlayerID));
  // The shown coordinates pass through the coordinate rule, as typed text would.
  const std::pair<QLineEdit*, int32_t CorpMonitor::*> fields[] = {{Text7_, &CorpMonitor::Left},
                                                                  {Text8_, &CorpMonitor::Top},
                                                                  {Text9_, &CorpMonitor::Width},
                                                                  {Text10_, &CorpMonitor::Height}};
  for (const auto& [field, coordinate] : fields) {
    // The checked value is also written back, so merely showing a monitor can change the model: a
    // stored Left of 70000 becomes 0.
    monitor->*coordinate = StrToLongInRange(std::to_string(monitor->*coordinate), 0, 65535, 0);
    setTextSilently(field, QString::number(monitor->*coordinate));
  }
  setTextSilently(Text13_, toQ(monitor->Name));
}

// Refills the source names from the model. The refill is given Combo7_Click, which writes the
// selected row into the current monitor, so the position passed in should be that monitor's own,
// as monitorSourcePosition returns it.
void ViewPage::FillMonitorSourceList(int position) {
  std::vector<std::string> names;
  for (const CorpSource& s : model_.CorpSources) names.push_back(s.Name);
  refillList(Combo7_, names, position, [this] { Combo7_Click(); });
}

// Prefers the number stored in the monitor over the row on screen: SourceIndex 3 gives row 2, and
// 0 gives -1, no selection. Without a monitor the current row is kept.
int ViewPage::monitorSourcePosition() {
  if (const CorpMonitor* monitor = selectedMonitor()) return monitor->SourceIndex - 1;
  return Combo7_->currentIndex();
}

void ViewPage::Combo7_Click() {
  // Without a selected view there is no monitor to write to. Otherwise the row plus 1 is stored,
  // so no selection becomes 0.
  if (Combo4_->currentIndex() < 0) return;
  if (CorpMonitor* monitor = selectedMonitor())
    monitor->SourceIndex = static_cast<int16_t>(Combo7_->currentIndex() + 1);
}

// Unticking hides the coordinates but leaves their values in the monitor, so they are back when
// the box is ticked again.
void ViewPage::Check1_Click() {
  if (CorpMonitor* monitor = selectedMonitor()) monitor->AdditionalData = Check1_->isChecked();
  Frame8_->setVisible(Check1_->isChecked());
}

// Writes only the model; the monitor list takes the new name when RefreshMonitorList next runs.
void ViewPage::Text13_Change() {
  if (CorpMonitor* monitor = selectedMonitor()) monitor->Name = fromQ(Text13_->text());
}

// The field keeps the text as typed while the model gets the checked number: typing 70000 stores
// 0, and the field shows that once the monitor is shown again.
void ViewPage::coordinateChanged(QLineEdit* field, int32_t CorpMonitor::*coordinate) {
  if (CorpMonitor* monitor = selectedMonitor())
    monitor->*coordinate = StrToLongInRange(fromQ(field->text()), 0, 65535, 0);
}

void ViewPage::Command5_Click() {
  CorpView view;
  view.Name = "New View";
  model_.CorpViews.push_back(std::move(view));
  // The new view is last in the vector, so its row is the size minus 1.
  RefreshViewPage(static_cast<int>(model_.CorpViews.size()) - 1);
}

void ViewPage::Command6_Click() {
  const auto v = static_cast<int16_t>(Combo4_->currentIndex() + 1);
  // Users refer to views by number, so a view that is still enabled for a user can't be deleted.
  // The check must come before DeleteView, and a refusal changes nothing.
  if (ViewHasUsers(model_, v)) {
    context_.message(
        QStringLiteral("Seda vaadet kustutada ei saa, kuna on olemas kasutajad kellele see vaade on lubatud"));
    return;
  }
  DeleteView(model_, v);
  // The combo box still has its old row here, which now belongs to the following view, if there is
  // one.
  RefreshViewPage(Combo4_->currentIndex());
}

}  // namespace varnel::corpsetup
