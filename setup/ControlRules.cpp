#include "setup/ControlRules.h"

#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QVariant>

#include <algorithm>

#include "platform/CodePage1257.h"

namespace varnel::corpsetup {
namespace {

const char* const kTypedLimit = "varnelTypedLimit";
// The gap a line edit keeps on each side of its text (Qt's own constant).
constexpr int kLineEditTextMargin = 2;

}  // namespace

QString toQ(std::string_view bytes) { return QString::fromStdString(platform::CodePage1257::toUtf8(bytes)); }

std::string fromQ(const QString& text) { return platform::CodePage1257::fromUtf8(text.toStdString()); }

void selectSilently(QComboBox* list, int position) {
  const QSignalBlocker block(list);
  list->setCurrentIndex(position >= 0 && position < list->count() ? position : -1);
}

void selectFromCode(QComboBox* list, int position, const std::function<void()>& onClick) {
  selectSilently(list, position);
  if (list->currentIndex() >= 0 && onClick) onClick();
}

void refillList(QComboBox* list, const std::vector<std::string>& names, int position,
                const std::function<void()>& onClick) {
  {
    const QSignalBlocker block(list);
    list->clear();
    QStringList items;
    items.reserve(static_cast<qsizetype>(names.size()));
    for (const std::string& name : names) items.append(toQ(name));
    list->addItems(items);
    list->setCurrentIndex(-1);
  }
  const int count = list->count();
  if (position >= count) position = count - 1;
  if (position < 0) position = count > 0 ? 0 : -1;
  selectFromCode(list, position, onClick);
}

void limitTypedLength(QLineEdit* field, int maxLength) {
  field->setProperty(kTypedLimit, maxLength);
  field->setMaxLength(maxLength);
}

void setTextSilently(QLineEdit* field, const QString& text) {
  // Blocked first: a shorter limit cuts the old text, which is no edit.
  const QSignalBlocker block(field);
  const QVariant limit = field->property(kTypedLimit);
  if (limit.isValid()) field->setMaxLength(std::max(limit.toInt(), static_cast<int>(text.size())));
  field->setText(text);
  // A text longer than the box shows its start, not its end.
  field->setCursorPosition(0);
}

void showFromModel(QLineEdit* field, const QString& text) {
  if (field->text() == text) return;
  field->setText(text);
  field->setCursorPosition(0);
}

void fitWidthTo(QLineEdit* field, const QString& sample) {
  // The style's frame and margins: the field's own hint less its text room.
  QStyleOptionFrame option;
  option.initFrom(field);
  option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
  const QMargins text = field->textMargins();
  const int room = field->fontMetrics().horizontalAdvance(sample) + 2 * kLineEditTextMargin + text.left() +
                   text.right() + field->contentsMargins().left() + field->contentsMargins().right();
  const QSize size =
      field->style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(room, field->sizeHint().height()), field);
  field->setMinimumWidth(size.width());
}

void SelectAllOnFocus::watch(QLineEdit* field) { field->installEventFilter(this); }

bool SelectAllOnFocus::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    if (auto* field = qobject_cast<QLineEdit*>(watched)) {
      // After the focus change itself, which would otherwise place the cursor.
      QTimer::singleShot(0, field, [field] { field->selectAll(); });
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace varnel::corpsetup
