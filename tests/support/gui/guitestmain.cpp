#include <QApplication>

#include <gtest/gtest.h>

#include "platform/logging.h"

// The main of the test areas that drive real widgets: their tests run inside
// one QApplication (offscreen unless the environment says otherwise). An
// area that needs a global environment registers it from a static
// initializer (testing::AddGlobalTestEnvironment), which gtest allows
// before main.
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
