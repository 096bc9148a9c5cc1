#pragma once

// Small helpers the configuration windows share: controls named after the
// control names of their design, and text between the code page, the
// windows' UTF-8 and Qt.

#include <QLabel>
#include <QLineEdit>
#include <QString>

#include <string>

namespace varnel::windows {

template <typename W, typename... Args>
W* named(const char* name, Args&&... args) {
  auto* w = new W(std::forward<Args>(args)...);
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

inline QString qs(const std::string& utf8) { return QString::fromStdString(utf8); }
inline std::string utf8(const QString& text) { return text.toStdString(); }

// A text box; maxLength 0 leaves it unbounded. Focus selects the whole text.
QLineEdit* textBox(const char* name, int maxLength = 0);
// Sets a box's text from code showing its start, as a long URL or path
// reads best (setText alone leaves the cursor, and the view, at the end).
void showText(QLineEdit* box, const QString& text);
// A label for a control, named "Label" & the control's name.
QLabel* labelFor(QWidget* control, const char* caption);

}  // namespace varnel::windows
