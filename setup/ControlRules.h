#pragma once

// How the pages drive their Qt controls: byte strings (Windows-1257) become
// Unicode only here, and a list filled or selected from code runs its click
// handler just as a click by the user does, while texts set from code run
// their change handlers only when the text changes (QLineEdit::textChanged).

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QObject>
#include <QString>

class QComboBox;
class QLineEdit;

namespace varnel::corpsetup {

QString toQ(std::string_view bytes);
std::string fromQ(const QString& text);

// A new control with its objectName (the control name the tests find it by);
// the layout it goes into gives it its parent.
template <typename T, typename... Args>
T* named(const char* objectName, Args&&... args) {
  auto* control = new T(std::forward<Args>(args)...);
  control->setObjectName(QString::fromLatin1(objectName));
  return control;
}

// Selects position (-1: nothing) without the click handler.
void selectSilently(QComboBox* list, int position);

// Selects position and runs onClick when an item ends up selected.
void selectFromCode(QComboBox* list, int position, const std::function<void()>& onClick);

// The refill and selection rule of every list of records: the names in
// order; a position at or beyond the end becomes the last item, one below 0
// the first item (nothing on an empty list). onClick runs for the selection.
void refillList(QComboBox* list, const std::vector<std::string>& names, int position,
                const std::function<void()>& onClick);

// The user can type at most maxLength characters, while a longer text set
// by setTextSilently is shown whole (a plain maxLength would cut it).
void limitTypedLength(QLineEdit* field, int maxLength);

// Sets the text without running the change handler, showing its start.
void setTextSilently(QLineEdit* field, const QString& text);

// Sets a text from the model, running the change handler when it differs,
// and shows its start. The same text leaves the field alone, so the cursor
// stays where the user is typing when a handler shows the record again.
void showFromModel(QLineEdit* field, const QString& text);

// Makes the field at least wide enough to show sample whole: a field sized
// to its usual content, not squeezed by its row.
void fitWidthTo(QLineEdit* field, const QString& sample);

// Selects a text field's whole text whenever it gets the focus, so typing
// replaces the value.
class SelectAllOnFocus : public QObject {
 public:
  using QObject::QObject;
  void watch(QLineEdit* field);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace varnel::corpsetup
