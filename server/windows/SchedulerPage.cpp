/*
 * Shows one day of a ScheduleDayEditor and turns button clicks into edits of it. The combo box
 * position is the editor's day number, handed over on each redraw before the view is read. Set and
 * Remove change the editor, report through onEdited and redraw; when the editor changes nothing,
 * they do neither. The edited week stays in memory until the owner fetches it with encoded().
 */
#include "server/windows/SchedulerPage.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "server/windows/TimePicker.h"
#include "server/windows/WindowControls.h"

namespace varnel {

using namespace windows;

SchedulerPage::SchedulerPage(QWidget* parent) : QGroupBox(QStringLiteral(" Scheduler "), parent) {
  setObjectName("Frame5");
  m_combo6 = named<QComboBox>("Combo6");
  // The order is the editor's day numbering, Monday 0 to Sunday 6, so these items must not be
  // reordered.
  for (const char* day : {"Esmaspäev", "Teisipäev", "Kolmapäev", "Neljapäev", "Reede", "Laupäev", "Pühapäev"})
    m_combo6->addItem(QString::fromUtf8(day));
  m_list1 = named<QListWidget>("List1");
  m_list1->setFont(QFont(QStringLiteral("Monospace")));
  m_label5 = named<QLabel>("Label5");
  m_picker = named<TimePicker>("DTPicker1");
  m_picker->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  m_picker->setTime(QTime(23, 59, 59));
  // Mode order: SAVE 0, MD 1, VIEW 2, OFF 3.
  m_options[kScheduleSave] = named<QRadioButton>("Option3", QStringLiteral("SAVE"));
  m_options[kScheduleMD] = named<QRadioButton>("Option4", QStringLiteral("MD"));
  m_options[kScheduleView] = named<QRadioButton>("Option6", QStringLiteral("VIEW"));
  m_options[kScheduleOff] = named<QRadioButton>("Option5", QStringLiteral("OFF"));
  auto* modes = new QButtonGroup(this);
  // The group makes the four options exclusive, so checking one in ShowScheduleDay clears the
  // others.
  for (QRadioButton* option : m_options) modes->addButton(option);
  m_options[kScheduleMD]->setChecked(true);
  m_set = named<QPushButton>("Command6", QStringLiteral("Set"));
  m_remove = named<QPushButton>("Command7", QStringLiteral("Remove"));
  m_copy = named<QPushButton>("Command8", QStringLiteral("Copy to whole week"));
  // In a dialog, Enter could otherwise press one of these and change the schedule.
  for (QPushButton* b : {m_set, m_remove, m_copy}) b->setAutoDefault(false);

  auto* grid = new QGridLayout(this);
  grid->addWidget(m_combo6, 0, 0, 1, 2);
  grid->addWidget(m_list1, 1, 0, 6, 1);
  auto* end = new QHBoxLayout;
  end->addWidget(m_label5);
  end->addWidget(m_picker);
  grid->addLayout(end, 1, 1);
  auto* optionRow = new QHBoxLayout;
  for (int mode : {kScheduleSave, kScheduleMD, kScheduleView, kScheduleOff}) optionRow->addWidget(m_options[mode]);
  grid->addLayout(optionRow, 2, 1);
  grid->addWidget(m_set, 3, 1);
  grid->addWidget(m_remove, 4, 1);
  grid->addWidget(m_copy, 5, 1);
  grid->setRowStretch(6, 1);
  grid->setColumnStretch(0, 1);

  // Connected only after the days were added: the first addItem moves the index from -1 to 0 and
  // would run ShowScheduleDay before the list and the buttons exist.
  connect(m_combo6, &QComboBox::currentIndexChanged, this, [this] { ShowScheduleDay(); });
  connect(m_set, &QPushButton::clicked, this, [this] { Command6_Click(); });
  connect(m_remove, &QPushButton::clicked, this, [this] { Command7_Click(); });
  connect(m_copy, &QPushButton::clicked, this, [this] { Command8_Click(); });
  m_edit.load("");
}

void SchedulerPage::load(std::string_view scheduleBytes) {
  m_edit.load(scheduleBytes);
  // Without the block, a move from another day to Monday would list the day twice. The direct call
  // below is still needed, because no signal comes when the index is 0 already.
  const QSignalBlocker block(m_combo6);
  m_combo6->setCurrentIndex(0);
  ShowScheduleDay();
}

void SchedulerPage::ShowScheduleDay() {
  m_list1->clear();
  m_edit.selectDay(m_combo6->currentIndex());
  const auto v = m_edit.view();
  if (v.lines.empty()) return;
  for (const auto& line : v.lines) m_list1->addItem(qs(line));
  // Set and Remove act on the last period, so that is the row marked.
  m_list1->setCurrentRow(m_list1->count() - 1);
  m_label5->setText(qs(v.label));
  // With -1 the option checked before stays checked.
  if (v.mode >= 0) m_options[v.mode]->setChecked(true);
  m_picker->setTime(QTime(23, 59, 59));
  m_remove->setEnabled(v.canRemove);
  m_set->setEnabled(v.canSet);
}

int SchedulerPage::selectedMode() const {
  for (int mode = 0; mode < 4; ++mode)
    if (m_options[mode]->isChecked()) return mode;
  return -1;
}

void SchedulerPage::Command6_Click() {
  const QTime time = m_picker->time();
  // 23:59:59 gives 82800 + 3540 + 59 = 86399, which is kLastSecond.
  const int32_t t = time.hour() * 3600 + time.minute() * 60 + time.second();
  // Set would refuse a full day as well, but its plain false gives no reason, so the case is
  // caught here to tell the user. 23:59:59 passes because it adds no period.
  if (t < ScheduleDayEditor::kLastSecond && m_edit.full()) {
    if (onRefused) onRefused("A day can hold at most 1000 periods: remove one first, or set 23:59:59.");
    return;
  }
  // A time not after the open period's start ends here without a message.
  if (!m_edit.Set(t, selectedMode())) return;
  if (onEdited) onEdited();
  ShowScheduleDay();
}

void SchedulerPage::Command7_Click() {
  if (!m_edit.Remove()) return;
  if (onEdited) onEdited();
  ShowScheduleDay();
}

void SchedulerPage::Command8_Click() {
  m_edit.CopyToWholeWeek();
  // No redraw is needed: the day on display is the source of the copy and has not changed.
  if (onEdited) onEdited();
}

void SchedulerPage::EnableEditing(bool enabled) {
  setEnabled(enabled);
  for (QWidget* w : findChildren<QWidget*>())
    if (w != m_list1 && !m_list1->isAncestorOf(w)) w->setEnabled(enabled);
}

// Only the rows go; the editor keeps its week, and encoded() still returns it.
void SchedulerPage::clear() { m_list1->clear(); }

}  // namespace varnel
