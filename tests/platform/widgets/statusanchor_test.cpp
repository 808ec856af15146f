#include <QSystemTrayIcon>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/widgets/statusanchor.h"

namespace flicklet::test {
namespace {

TEST(StatusAnchorTest, ParsesTheFixedRectangle) {
  struct Case {
    const char* text;
    std::optional<QRect> rect;
  };
  const Case cases[] = {
      {"1000,0,24,22", QRect(1000, 0, 24, 22)},
      {" 5, -3 ,10,10", QRect(5, -3, 10, 10)},
      {"1000,0,0,22", std::nullopt},
      {"1000,0,24,-1", std::nullopt},
      {"1000,0,24", std::nullopt},
      {"1000,0,24,22,1", std::nullopt},
      {"a,0,24,22", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StatusAnchor::parseRect(QString::fromLatin1(c.text)), c.rect);
  }
}

// Offscreen there is no tray and no X server: unknown, so empty, until the
// environment or a test gives a rectangle; a hidden embedded window or tray
// icon says nothing.
TEST(StatusAnchorTest, EmptyWhenUnknownElseTheHookThenTheEnvironment) {
  QWidget embedded;
  QSystemTrayIcon tray;
  StatusAnchor anchor;
  anchor.setEmbeddedWindow(&embedded);
  anchor.setTrayIcon(&tray);
  qunsetenv(StatusAnchor::kEnvironmentVariable);
  EXPECT_TRUE(anchor.rect().isEmpty());

  qputenv(StatusAnchor::kEnvironmentVariable, "1000,0,24,22");
  EXPECT_EQ(anchor.rect(), QRect(1000, 0, 24, 22));
  StatusAnchor::setRectForTesting(QRect(10, 20, 30, 40));
  EXPECT_EQ(anchor.rect(), QRect(10, 20, 30, 40));
  StatusAnchor::setRectForTesting(std::nullopt);
  qputenv(StatusAnchor::kEnvironmentVariable, "garbage");
  EXPECT_TRUE(anchor.rect().isEmpty());
  qunsetenv(StatusAnchor::kEnvironmentVariable);
}

}  // namespace
}  // namespace flicklet::test
