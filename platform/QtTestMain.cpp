// Test entry point for tests that need the Qt event loop (timers, sockets,
// queued calls): creates the application object before running the tests.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
