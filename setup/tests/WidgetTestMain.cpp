// Test entry point for the window tests: a QApplication, offscreen unless
// the caller chose a platform.
#include <QApplication>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace {

// The offscreen platform says this for every window it sizes; nothing else is dropped.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message == QStringLiteral("This plugin does not support propagateSizeHints()")) return;
  qt_message_output(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(quietHandler);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
