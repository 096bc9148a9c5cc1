#pragma once

// Drives the editor window the way a user does: lists chosen, texts typed,
// buttons clicked; the message boxes and file dialog answer from the test.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/tests/ScratchDir.h"
#include "setup/EditorWindow.h"

namespace varnel::corpsetup::test {

namespace fs = std::filesystem;

// Where a field's cursor shows, in the field's own coordinates.
inline int cursorX(QLineEdit* field) {
  field->grab();  // painting scrolls the text to the cursor
  return field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
}

// Whether a field shows its whole text: with the cursor at the end, the
// text is not scrolled (the end lies as far right as the text is long).
inline bool showsWhole(QLineEdit* field) {
  field->end(false);
  const int end = cursorX(field);
  return end >= field->fontMetrics().horizontalAdvance(field->text()) && end < field->width();
}

class WindowFixture : public ::testing::Test {
 protected:
  using ConnectorFactory = EditorWindow::ConnectorFactory;

  explicit WindowFixture(const std::string& name, ConnectorFactory factory = nullptr)
      : scratch("varnel-" + name + "-"),
        dir(scratch.path()),
        registry(dir / "registry.hive"),
        window(std::make_unique<EditorWindow>(model, registry, std::move(factory))) {
    window->showMessage = [this](const QString& text) { messages << text; };
    window->chooseFile = [this](bool) { return fileAnswer; };
    window->show();
  }
  ~WindowFixture() override { window.reset(); }

  template <typename T>
  T* find(const char* name) {
    T* control = window->centralWidget()->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }
  QComboBox* list(const char* name) { return find<QComboBox>(name); }
  QLineEdit* field(const char* name) { return find<QLineEdit>(name); }
  QPushButton* button(const char* name) { return find<QPushButton>(name); }
  bool shown(const char* name) { return find<QWidget>(name)->isVisible(); }

  void choose(const char* name, int index) {
    QComboBox* c = list(name);
    c->setCurrentIndex(index);
    emit c->activated(index);
  }
  void type(const char* name, const QString& text) { field(name)->setText(text); }
  void click(const char* name) { button(name)->click(); }
  void tab(int index) { find<QTabBar>("TabStrip1")->setCurrentIndex(index); }
  QStringList items(const char* name) {
    QStringList out;
    QComboBox* c = list(name);
    for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
    return out;
  }
  // Each item of each list chosen in turn; every selection stays inside its list.
  void chooseEverything(const std::vector<const char*>& lists) {
    for (const char* name : lists) {
      for (int i = 0; i < list(name)->count() && i < 50; ++i) {
        choose(name, i);
        for (const char* other : lists) {
          EXPECT_LT(list(other)->currentIndex(), list(other)->count()) << other;
        }
      }
    }
  }
  QString selected(const char* name) { return list(name)->currentText(); }
  void check(const char* listName, int item, bool on) {
    find<QListWidget>(listName)->item(item)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
  }
  std::vector<int> checkedItems(const char* listName) {
    std::vector<int> out;
    QListWidget* l = find<QListWidget>(listName);
    for (int i = 0; i < l->count(); ++i) {
      if (l->item(i)->checkState() == Qt::Checked) out.push_back(i);
    }
    return out;
  }

  varnel::testing::ScratchDir scratch;
  fs::path dir;
  RegUtils registry;
  CorpConfig model;
  std::unique_ptr<EditorWindow> window;
  QStringList messages;
  QString fileAnswer;
};

}  // namespace varnel::corpsetup::test
