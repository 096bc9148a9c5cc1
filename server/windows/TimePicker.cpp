#include "server/windows/TimePicker.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace varnel {

void TimePicker::keyPressEvent(QKeyEvent* event) {
  const QString typed = event->text();
  const bool digit = typed.size() == 1 && typed.front().isDigit();
  const bool separator = typed == QStringLiteral(":");
  const bool movedOn = m_movedOn;
  m_movedOn = false;
  // A separator typed after a full section moved on already would skip the next one.
  if (separator && movedOn) {
    event->accept();
    return;
  }
  // A digit typed over more than one section would be refused: it goes
  // into the first section instead.
  if (digit && lineEdit()->selectedText().size() > sectionText(currentSection()).size()) {
    setCurrentSectionIndex(0);
    setSelectedSection(sectionAt(0));
  }
  const int section = currentSectionIndex();
  QTimeEdit::keyPressEvent(event);
  m_movedOn = digit && currentSectionIndex() != section;
}

}  // namespace varnel
