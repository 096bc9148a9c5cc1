#pragma once

#include <QGroupBox>

#include <functional>
#include <string>
#include <string_view>

#include "server/windows/ScheduleDayEditor.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace varnel {

class TimePicker;

// The source window's page "Scheduler" (Frame5): the week schedule of the
// shown source, edited day by day in EditSchedule until Apply stores it.
class SchedulerPage : public QGroupBox {
 public:
  explicit SchedulerPage(QWidget* parent);

  // Set, Remove and Copy changed the schedule.
  std::function<void()> onEdited;
  // A Set that the page refuses, and why.
  std::function<void(const std::string&)> onRefused;

  // Decodes the stored schedule into EditSchedule, selects Monday, lists it.
  void load(std::string_view scheduleBytes);
  std::string encoded() const { return m_edit.encoded(); }
  const ScheduleDayEditor& editSchedule() const { return m_edit; }

  void ShowScheduleDay();
  // Every control but the schedule list.
  void EnableEditing(bool enabled);
  // Empties the schedule list.
  void clear();

 private:
  void Command6_Click();
  void Command7_Click();
  void Command8_Click();
  int selectedMode() const;

  ScheduleDayEditor m_edit;
  QComboBox* m_combo6;
  QListWidget* m_list1;
  QLabel* m_label5;
  TimePicker* m_picker;
  QRadioButton* m_options[4];  // by mode: SAVE, MD, VIEW, OFF
  QPushButton* m_set;
  QPushButton* m_remove;
  QPushButton* m_copy;
};

}  // namespace varnel
