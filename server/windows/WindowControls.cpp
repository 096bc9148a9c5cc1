#include "server/windows/WindowControls.h"

#include <QEvent>
#include <QTimer>

namespace varnel::windows {

namespace {

// Selects the whole text when the box gets the focus (the *_GotFocus handlers).
class SelectAllOnFocus : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusIn) {
      auto* box = static_cast<QLineEdit*>(watched);
      // After the click that gave the focus has placed the cursor.
      QTimer::singleShot(0, box, [box] { box->selectAll(); });
    }
    return false;
  }
};

}  // namespace

QLineEdit* textBox(const char* name, int maxLength) {
  auto* box = named<QLineEdit>(name);
  if (maxLength > 0) {
    box->setMaxLength(maxLength);
    // Wide enough for its digits, not the whole row.
    box->setMaximumWidth(box->fontMetrics().horizontalAdvance(QString(maxLength + 4, QLatin1Char('0'))));
  }
  box->installEventFilter(new SelectAllOnFocus(box));
  return box;
}

void showText(QLineEdit* box, const QString& text) {
  box->setText(text);
  box->setCursorPosition(0);
}

QLabel* labelFor(QWidget* control, const char* caption) {
  auto* label = new QLabel(QString::fromLatin1(caption));
  label->setObjectName(QStringLiteral("Label") + control->objectName());
  label->setBuddy(control);
  return label;
}

}  // namespace varnel::windows
