#include <QCoreApplication>

#include <gtest/gtest.h>

#include "platform/logging.h"

// Every test binary runs its tests inside one QCoreApplication, so sockets,
// timers and queued calls work as in the program.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  flicklet::installLogMessageHandler();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
