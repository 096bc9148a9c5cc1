/*
 * Runs the dialog that lists the sources, shows one record on four pages and writes it back.
 * ShowSource fills the widgets from the table, and edits then enable Apply through enableApply,
 * with m_filling suppressing the signals that filling itself causes. Apply and Delete follow the
 * same order: check, lock the window, stop the affected engine, write the registry, update the
 * table, reload the server, then refill the window. When the server turns out to be ending, they
 * return at once and leave the window locked. Table records count from 1 and combo box positions
 * from 0, so the code converts between them throughout.
 */
#include "server/windows/SrcTool.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QTabBar>
#include <QVBoxLayout>

#include "common/RegUtils.h"
#include "flowrec/Flowrec.h"
#include "platform/CodePage1257.h"
#include "platform/ProgramFolder.h"
#include "server/process/ServerProcess.h"
#include "server/service/MainForm.h"
#include "server/sources/FlowrecPool.h"
#include "server/windows/DetectorPage.h"
#include "server/windows/SchedulerPage.h"
#include "server/windows/SourceFilterKeys.h"
#include "server/windows/SourceKeyWriter.h"
#include "server/windows/SourceNames.h"
#include "server/windows/WindowControls.h"
#include "textfilter/VarnelTextFilter.h"

namespace varnel {

using namespace windows;

namespace {

void addRow(QGridLayout* grid, QLabel* label, QWidget* field) {
  // rowCount is one past the last row in the grid, so each call appends below the previous one.
  const int row = grid->rowCount();
  grid->addWidget(label, row, 0);
  grid->addWidget(field, row, 1);
}

}  // namespace

SrcTool::SrcTool(MainForm& form, QWidget* parent) : QDialog(parent), m_form(form) {
  setObjectName("SrcTool");
  setWindowTitle(QStringLiteral("Data source properties"));
  setModal(false);

  m_combo1 = named<QComboBox>("Combo1");
  m_combo1->setMinimumContentsLength(24);
  m_new = named<QPushButton>("Command4", QStringLiteral("New"));
  m_delete = named<QPushButton>("Command5", QStringLiteral("Delete"));
  m_tabs = named<QTabBar>("TabStrip1");
  for (const char* tab : {"General", "Database", "Text filter / Motion detector", "Scheduler"})
    m_tabs->addTab(QString::fromLatin1(tab));

  // General
  m_frame1 = named<QGroupBox>("Frame1", QStringLiteral(" General properties "));
  m_text1 = textBox("Text1");
  m_text2 = textBox("Text2");
  m_text3 = textBox("Text3");
  m_text4 = textBox("Text4");
  m_text6 = textBox("Text6", 5);
  m_check3 = named<QCheckBox>("Check3", QStringLiteral("Streaming"));
  auto* general = new QGridLayout(m_frame1);
  addRow(general, labelFor(m_text1, "Source Name:"), m_text1);
  addRow(general, labelFor(m_text2, "Address:"), m_text2);
  addRow(general, labelFor(m_text3, "Port:"), m_text3);
  addRow(general, labelFor(m_text4, "URL:"), m_text4);
  addRow(general, labelFor(m_text6, "View interval (ms):"), m_text6);
  general->addWidget(m_check3, general->rowCount(), 1);
  general->setRowStretch(general->rowCount(), 1);
  general->setColumnStretch(1, 1);

  // Database
  m_frame2 = named<QGroupBox>("Frame2", QStringLiteral(" Database properties "));
  m_check1 = named<QCheckBox>("Check1", QStringLiteral("Save data"));
  m_text8 = textBox("Text8");
  m_text7 = textBox("Text7", 5);
  m_text15 = textBox("Text15", 4);
  m_combo2 = named<QComboBox>("Combo2");
  m_combo2->addItems({QStringLiteral("MB"), QStringLiteral("Hours")});
  m_text16 = textBox("Text16", 3);
  m_labelPath = labelFor(m_text8, "Path:");
  m_labelSave = labelFor(m_text7, "Save interval (ms):");
  m_labelLimit = labelFor(m_text15, "File size limit:");
  m_labelPrealloc = labelFor(m_text16, "Pre-allocation block size (MB):");
  auto* database = new QGridLayout(m_frame2);
  database->addWidget(m_check1, 0, 0, 1, 3);
  database->addWidget(m_labelPath, 1, 0);
  database->addWidget(m_text8, 1, 1, 1, 3);
  database->addWidget(m_labelSave, 2, 0);
  database->addWidget(m_text7, 2, 1);
  database->addWidget(m_labelLimit, 3, 0);
  database->addWidget(m_text15, 3, 1);
  database->addWidget(m_combo2, 3, 2);
  database->addWidget(m_labelPrealloc, 4, 0);
  database->addWidget(m_text16, 4, 1);
  database->setRowStretch(5, 1);
  database->setColumnStretch(3, 1);

  m_detector = new DetectorPage(this);
  m_scheduler = new SchedulerPage(this);

  m_ok = named<QPushButton>("Command1", QStringLiteral("OK"));
  m_ok->setDefault(true);
  m_cancel = named<QPushButton>("Command2", QStringLiteral("Cancel"));
  m_apply = named<QPushButton>("Command3", QStringLiteral("Apply"));
  // Buttons in a QDialog are auto-default, so one that has the focus would take the Enter key.
  // Turning this off keeps Enter on OK.
  for (QPushButton* b : {m_new, m_delete, m_cancel, m_apply}) b->setAutoDefault(false);
  m_message = named<QLabel>("Message");
  m_message->setWordWrap(true);
  m_message->setStyleSheet(QStringLiteral("color: #a00000"));

  auto* top = new QHBoxLayout;
  top->addWidget(m_combo1, 1);
  top->addWidget(m_new);
  top->addWidget(m_delete);
  m_pages = new QStackedLayout;
  // The order must match the tab captions added above, because a tab's index selects the page.
  for (QWidget* page : std::initializer_list<QWidget*>{m_frame1, m_frame2, m_detector, m_scheduler})
    m_pages->addWidget(page);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(m_message, 1);
  bottom->addWidget(m_ok);
  bottom->addWidget(m_cancel);
  bottom->addWidget(m_apply);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(m_tabs);
  layout->addLayout(m_pages, 1);
  layout->addLayout(bottom);
  resize(560, 430);

  // Filling the list or setting its position from code also emits this signal; without the
  // m_filling test ShowSource would run again from inside itself.
  connect(m_combo1, &QComboBox::currentIndexChanged, this, [this](int position) {
    if (!m_filling) ShowSource(position);
  });
  // The database fields follow the tick even while the window is being filled; only enableApply
  // looks at m_filling.
  connect(m_check1, &QCheckBox::toggled, this, [this](bool ticked) {
    EnableDatabaseFields(ticked);
    enableApply();
  });
  connect(m_check3, &QCheckBox::toggled, this, [this] { enableApply(); });
  connect(m_combo2, &QComboBox::currentIndexChanged, this, [this] { enableApply(); });
  connect(m_text1, &QLineEdit::textChanged, this, [this] { Text1_Change(); });
  for (QLineEdit* box : {m_text2, m_text3, m_text4, m_text6, m_text7, m_text8, m_text15, m_text16})
    connect(box, &QLineEdit::textChanged, this, [this] { enableApply(); });
  m_detector->onEdited = [this] { enableApply(); };
  m_scheduler->onEdited = [this] { enableApply(); };
  m_scheduler->onRefused = [this](const std::string& text) { showMessage(text); };
  connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) { ShowTabPage(index + 1); });
  connect(m_apply, &QPushButton::clicked, this, [this] { Command3_Click(); });
  connect(m_ok, &QPushButton::clicked, this, [this] { Command1_Click(); });
  connect(m_cancel, &QPushButton::clicked, this, [this] { hide(); });
  connect(m_new, &QPushButton::clicked, this, [this] { Command4_Click(); });
  connect(m_delete, &QPushButton::clicked, this, [this] { Command5_Click(); });
  ShowTabPage(1);
}

SourceTable& SrcTool::table() { return m_form.sources().sourceTable(); }
const SourceTable& SrcTool::table() const { return m_form.sources().sourceTable(); }

QString SrcTool::message() const { return m_message->text(); }

void SrcTool::showMessage(const std::string& text) { m_message->setText(qs(text)); }

void SrcTool::closeEvent(QCloseEvent* event) {
  // The close box only hides the window.
  event->ignore();
  hide();
}

// The lists are rebuilt before ShowSource, which relies on the combo box and the table having the
// same order. With no sources, position 0 maps to record 1, beyond the table, and the window is
// cleared.
void SrcTool::Switch(int16_t) {
  show();
  raise();
  activateWindow();
  showMessage("");
  FillSourceList();
  FillTextFilterList();
  ShowSource(0);
}

void SrcTool::FillSourceList() {
  // Clearing the box and adding the first item both change the current index, which must not show
  // a record halfway through.
  m_filling = true;
  m_combo1->clear();
  for (int32_t i = 1; i <= table().upperBound(); ++i)
    m_combo1->addItem(qs(platform::CodePage1257::toUtf8(table()[i].Name)));
  m_filling = false;
  m_delete->setEnabled(m_combo1->count() > 0);
}

void SrcTool::FillTextFilterList() { m_detector->FillTextFilterList(m_form.process().TextFilterObject); }

// An empty combo box has index -1, which becomes 0, the value callers test for "no record". The
// upper bound is checked as well, since the list can be older than the table.
int32_t SrcTool::shownIndex() const {
  const int32_t i = m_combo1->currentIndex() + 1;
  return i >= 1 && i <= table().upperBound() ? i : 0;
}

int16_t SrcTool::textFilterCount() const { return m_form.process().TextFilterObject.FilterCount(); }

std::string SrcTool::defaultPath(const QString& name) const {
  return SourceNames::defaultDataPath(platform::programFolder(), utf8(name));
}

void SrcTool::ShowSource(int position) {
  const int32_t i = position + 1;
  if (i < 1 || i > table().upperBound()) {
    m_delete->setEnabled(false);
    // Nothing is shown, so nothing is left to apply.
    m_apply->setEnabled(false);
    ClearFields();
    EnableEditing(false);
    return;
  }
  EnableEditing(true);
  m_filling = true;
  m_combo1->setCurrentIndex(position);
  // A reference, not a copy: the values read from the filter keys below go into the table's own
  // record, and a later Apply starts from them.
  SourceRecord& r = table()[i];
  // A source with filter keys runs the detector and text filter they hold.
  if (!r.Name.empty() && r.Name.find('\\') == std::string::npos)
    SourceFilterKeys(m_form.process().Registry, SourceKeyWriter::keyPath(r.Name), textFilterCount()).show(r);
  const SourceFields f =
      ShowSourceFields(r, textFilterCount(), defaultPath(qs(platform::CodePage1257::toUtf8(r.Name))));
  showText(m_text1, qs(f.Name));
  showText(m_text2, qs(f.Address));
  showText(m_text3, qs(f.Port));
  showText(m_text4, qs(f.Url));
  showText(m_text6, qs(f.ViewInterval));
  m_check3->setChecked(f.Streaming);
  m_check1->setChecked(f.DoSave);
  showText(m_text8, qs(f.DBPath));
  showText(m_text7, qs(f.SaveInterval));
  showText(m_text15, qs(f.FileLimitValue));
  m_combo2->setCurrentIndex(f.FileLimitType);
  showText(m_text16, qs(f.PreAllocationBlock));
  m_detector->show(f);
  m_filling = false;
  m_delete->setEnabled(true);
  // These calls can't be left to the toggled signal, which fires only on a change. If the box was
  // unticked for the previous source too, no signal comes, and EnableEditing above has just
  // enabled all the fields.
  EnableDatabaseFields(m_check1->isChecked());
  m_detector->EnableDetectorFields(m_detector->detectorTicked());
  m_detector->EnableAreaFields(m_detector->customArea());
  // The boxes now match the record, so there is nothing to apply until the next edit.
  m_apply->setEnabled(false);
  m_scheduler->load(r.Schedule);
}

SourceFields SrcTool::readFields() const {
  SourceFields f;
  f.Name = utf8(m_text1->text());
  f.Address = utf8(m_text2->text());
  f.Port = utf8(m_text3->text());
  f.Url = utf8(m_text4->text());
  f.ViewInterval = utf8(m_text6->text());
  f.Streaming = m_check3->isChecked();
  f.DoSave = m_check1->isChecked();
  f.DBPath = utf8(m_text8->text());
  f.SaveInterval = utf8(m_text7->text());
  f.FileLimitValue = utf8(m_text15->text());
  f.FileLimitType = m_combo2->currentIndex();
  f.PreAllocationBlock = utf8(m_text16->text());
  m_detector->read(f);
  return f;
}

void SrcTool::ShowTabPage(int index) {
  // index counts from 1, as the tabs are numbered here, while the stacked pages count from 0.
  if (index < 1 || index > 4) return;
  m_pages->setCurrentIndex(index - 1);
}

void SrcTool::ClearFields() {
  // Emptying the name box would otherwise run Text1_Change, which writes a default path back into
  // the path box.
  m_filling = true;
  for (QLineEdit* box : {m_text1, m_text2, m_text3, m_text4, m_text6, m_text7, m_text8, m_text15, m_text16})
    box->clear();
  // A greyed page shows no tick of the source that is gone.
  for (QCheckBox* box : {m_check3, m_check1}) box->setChecked(false);
  m_detector->clear();
  m_scheduler->clear();
  m_filling = false;
}

void SrcTool::EnableEditing(bool enabled) {
  for (QGroupBox* frame : {m_frame1, m_frame2}) {
    frame->setEnabled(enabled);
    // EnableDatabaseFields disables widgets one by one, and Qt keeps such a widget disabled when
    // its parent is enabled again. Each child is therefore set as well, and the caller must then
    // grey out the fields that depend on a tick.
    for (QWidget* w : frame->findChildren<QWidget*>()) w->setEnabled(enabled);
  }
  m_detector->EnableEditing(enabled);
  m_scheduler->EnableEditing(enabled);
}

// The "Save data" box itself is left out, so that it can be ticked again.
void SrcTool::EnableDatabaseFields(bool enabled) {
  for (QWidget* w : std::initializer_list<QWidget*>{m_text8, m_text7, m_text15, m_combo2, m_text16, m_labelPath,
                                                    m_labelSave, m_labelLimit, m_labelPrealloc})
    w->setEnabled(enabled);
}

void SrcTool::enableApply() {
  if (!m_filling && shownIndex() > 0) m_apply->setEnabled(true);
}

void SrcTool::Text1_Change() {
  enableApply();
  const int32_t i = shownIndex();
  // While the record has no stored path, the path box follows the name as it is typed. Once a path
  // is stored, renaming the source leaves the box alone.
  if (!m_filling && i > 0 && table()[i].DBPath.empty()) showText(m_text8, qs(defaultPath(m_text1->text())));
}

// Unlocking does not bring Apply back: a refused write enables it again itself, and after a
// successful one ShowSource leaves it off.
void SrcTool::lockForReload(bool locked) {
  for (QPushButton* b : {m_new, m_delete, m_ok, m_cancel}) b->setEnabled(!locked);
  setEnabled(!locked);
  if (locked) m_apply->setEnabled(false);
}

// Compares the name exactly, letter case included, and goes through the whole pool instead of
// stopping at the first match. True means at least one engine was released, which tells the caller
// that a failed write still needs a reload to start it again.
bool SrcTool::releaseEngineOf(const std::string& name) {
  bool released = false;
  FlowrecPool& engines = m_form.flowrec();
  for (int32_t e = 1; e <= engines.upperBound(); ++e) {
    Flowrec& engine = engines[e];
    if (!engine.IsFree() && engine.SourceName() == name) {
      engine.ReleaseNGN();
      released = true;
    }
  }
  return released;
}

// On false the caller must return without touching the window further.
bool SrcTool::reload() {
  m_form.Reload();
  return !m_form.ending();
}

// Writes the shown record and reloads the server. Each refusal before the lock leaves the table,
// the registry and the typed text as they were.
void SrcTool::Command3_Click() {
  // OK also comes through here, so with no edits pending it writes nothing and causes no reload.
  if (!m_apply->isEnabled()) return;
  const int32_t i = shownIndex();
  if (i == 0) return;
  // Everything is checked, and the record built aside, before anything changes.
  const SourceNames names(table(), m_form.process().Registry);
  // Passing i exempts this record's own name from the duplicate check.
  const auto name = names.check(utf8(m_text1->text()), i);
  if (!name.problem.empty()) return showMessage(name.problem);
  // Starting from a copy keeps the values the window has no field for, such as SrcID.
  SourceRecord r = table()[i];
  if (const std::string problem = StoreSourceFields(readFields(), r); !problem.empty()) return showMessage(problem);
  const std::string storedName = r.Name;
  r.Name = name.name;
  r.Schedule = m_scheduler->encoded();

  // Quit meanwhile takes effect when this handler returns.
  MainForm::HandlerScope scope(m_form);
  lockForReload(true);
  // An engine opening its next recording file writes to its key: the one
  // under the old name stops before the key moves (the reload starts it
  // again under the new name).
  const bool released = storedName != r.Name && releaseEngineOf(storedName);
  if (m_form.ending()) return;
  const int32_t status = SourceKeyWriter(m_form.process().Registry, textFilterCount()).Save(storedName, r);
  if (status != 0) {
    // The engine stopped for the rename has to run again although nothing was written; without
    // one, no reload is needed.
    if (released && !reload()) return;
    lockForReload(false);
    // The lock switched Apply off. The edits are still in the boxes, so the user can try again.
    m_apply->setEnabled(true);
    return showMessage("The source could not be written (registry error " + std::to_string(status) + ").");
  }
  showMessage("");
  table()[i] = r;
  m_combo1->setItemText(i - 1, m_text1->text());
  const int16_t srcID = r.SrcID;
  if (!reload()) return;
  lockForReload(false);
  FillSourceList();
  FillTextFilterList();
  int position = 0;
  // The source is looked up by id because its index may differ after the reload. If the id is
  // gone, the first source is shown.
  for (int32_t j = 1; j <= table().upperBound(); ++j) {
    if (table()[j].SrcID == srcID) {
      position = j - 1;
      break;
    }
  }
  ShowSource(position);
}

void SrcTool::Command1_Click() {
  // Clearing comes first because the message doubles as the result of Apply: a text left by an
  // earlier action would keep the window open even when Apply had nothing to do.
  showMessage("");
  Command3_Click();
  // A refused Apply keeps the window open with its message.
  if (m_message->text().isEmpty()) hide();
}

// Adds a record to the table only. Its registry key is first written by Apply, which is why
// Command5_Click must cope with a source that has no key.
void SrcTool::Command4_Click() {
  const SourceNames names(table(), m_form.process().Registry);
  const int32_t id = names.newSrcID();
  if (id < 0) return showMessage("Every source id from 1 to 30000 is taken.");
  showMessage("");
  // The cast loses nothing, as newSrcID returns at most 30000 and an int16_t holds up to 32767.
  table().append(NewSourceRecord(names.newName(), static_cast<int16_t>(id)));
  FillSourceList();
  // append puts the record last: with 4 sources after adding, the position is 3.
  ShowSource(table().upperBound() - 1);
}

void SrcTool::Command5_Click() {
  const int32_t i = shownIndex();
  if (i == 0) return;
  const std::string name = table()[i].Name;
  RegUtils& reg = m_form.process().Registry;
  // A record that was never written (New, or a source that did not load
  // and so has no name) has no key to delete.
  const bool written =
      !name.empty() && name.find('\\') == std::string::npos && reg.keyExists(SourceKeyWriter::keyPath(name));
  showMessage("");
  // With no key there is nothing the server has to reload, so the record just leaves the table.
  if (!written) {
    table().remove(i);
    FillSourceList();
    ShowSource(0);
    return;
  }
  MainForm::HandlerScope scope(m_form);
  lockForReload(true);
  // Its engine would make the key again when it opens its next file.
  const bool released = releaseEngineOf(name);
  if (m_form.ending()) return;
  // On an error the record stays in the table, and a reload restarts the engine if one was
  // stopped.
  if (const int32_t status = SourceKeyWriter(reg, textFilterCount()).Delete(name); status != 0) {
    if (released && !reload()) return;
    lockForReload(false);
    return showMessage("The source could not be deleted (registry error " + std::to_string(status) + ").");
  }
  // Reached only once the key is gone, so the list never loses a source whose key could not be
  // deleted.
  table().remove(i);
  if (!reload()) return;
  lockForReload(false);
  FillSourceList();
  ShowSource(0);
}

}  // namespace varnel
