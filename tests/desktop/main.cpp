#include <QApplication>

#include <gtest/gtest.h>

#include "platform/logging.h"

// The desktop tests drive real widgets inside a QApplication (offscreen).
int main(int argc, char** argv) {
  // Test discovery runs the binary without the tests' environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  flicklet::installLogMessageHandler();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
