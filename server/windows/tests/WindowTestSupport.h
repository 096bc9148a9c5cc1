#pragma once

// Driving the configuration windows in tests: controls found by their
// names, text typed into them, the window rendered to a picture.

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace varnel::testing {

template <typename T>
T* control(QWidget* window, const char* name) {
  T* w = window->findChild<T*>(QString::fromLatin1(name));
  if (w == nullptr) ADD_FAILURE() << "no control " << name;
  return w;
}

// Replaces a box's text by typing, as a user does.
inline void type(QWidget* window, const char* name, const QString& text) {
  auto* box = control<QLineEdit>(window, name);
  box->setFocus();
  box->selectAll();
  QTest::keyClick(box, Qt::Key_Delete);
  // Key events carry ASCII only; other characters come as an input method
  // would give them.
  bool ascii = true;
  for (const QChar c : text) ascii = ascii && c.unicode() < 0x80;
  if (ascii)
    QTest::keyClicks(box, text);
  else
    box->insert(text);
}

inline std::string text(QWidget* window, const char* name) {
  return control<QLineEdit>(window, name)->text().toStdString();
}

inline void click(QWidget* window, const char* name) { control<QAbstractButton>(window, name)->click(); }

inline void choose(QWidget* window, const char* name, int position) {
  control<QComboBox>(window, name)->setCurrentIndex(position);
}

inline bool enabled(QWidget* window, const char* name) { return control<QWidget>(window, name)->isEnabled(); }

// The window as it looks, into the build folder.
inline void shoot(QWidget* window, const std::string& file) {
  window->show();
  QApplication::processEvents();
  EXPECT_TRUE(window->grab().save(QString::fromStdString(std::string(VARNEL_SHOTS_DIR) + "/" + file))) << file;
}

}  // namespace varnel::testing
