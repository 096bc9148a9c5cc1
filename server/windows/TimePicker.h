#pragma once

#include <QTimeEdit>

namespace varnel {

// A time picker that takes a typed time whole: with its whole text
// selected (select-all, or the focus from the keyboard), typing starts in
// the first section and runs on section by section, whether or not the
// separators are typed. Arrow keys step as before.
class TimePicker : public QTimeEdit {
 public:
  using QTimeEdit::QTimeEdit;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The last typed digit filled its section and moved on to the next one.
  bool m_movedOn = false;
};

}  // namespace varnel
