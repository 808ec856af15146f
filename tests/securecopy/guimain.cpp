#include <QApplication>

#include <gtest/gtest.h>

#include "platform/logging.h"
#include "testservices.h"

// The area's tests drive real widgets, so they run inside a QApplication
// (offscreen). The services some tests start (sshd, a private session bus
// with gnome-keyring) are stopped once all tests have run.
int main(int argc, char** argv) {
  // Test discovery runs the binary without the tests' environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  flicklet::installLogMessageHandler();
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new flicklet::test::SecureCopyTestEnvironment);
  return RUN_ALL_TESTS();
}
