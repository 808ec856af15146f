#include <QApplication>

#include <gtest/gtest.h>

#include "platform/logging.h"

// The share panel tests need widgets, so this area runs inside a QApplication.
int main(int argc, char** argv) {
  // Test discovery runs without the test environment: never need a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  flicklet::installLogMessageHandler();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
