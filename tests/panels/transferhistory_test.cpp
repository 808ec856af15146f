/*
 * Checks the two texts of a transfer history entry that depend on rules: its age in words, and the
 * status read from stored text with the symbol and tint that follow from it. Both tests walk a
 * table of cases.
 */
#include <gtest/gtest.h>

#include "panels/transferhistoryentry.h"

namespace flicklet::test {
namespace {

using Status = TransferHistoryEntry::TransferStatus;

// The ages sit on both sides of each change of unit, and parts are cut off: 3599 seconds is 59
// whole minutes. Hours are the largest unit, so 30 days give 720h. A negative age is an entry from
// the future.
TEST(TransferHistoryTest, TimeAgoTextByAge) {
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000);
  struct Case {
    qint64 age;
    const char* text;
  };
  const Case cases[] = {
      {-30, "just now"},      {0, "just now"},          {59, "just now"}, {60, "1m ago"},
      {119, "1m ago"},        {3599, "59m ago"},        {3600, "1h ago"}, {7199, "1h ago"},
      {26 * 3600, "26h ago"}, {30 * 86400, "720h ago"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    TransferHistoryEntry entry;
    entry.time = now.addSecs(-c.age);
    EXPECT_EQ(entry.timeAgoText(now), QLatin1String(c.text));
  }
}

TEST(TransferHistoryTest, StatusTextsMapToStatusesWithTheirSymbolAndTint) {
  struct Case {
    const char* text;
    Status status;
    const char* symbol;
    QColor tint;
  };
  const Case cases[] = {
      {"sent", Status::sent, "arrow.up.circle.fill", QColor::fromRgbF(0.4f, 0.6f, 1.0f)},
      {"received", Status::received, "arrow.down.circle.fill", QColor::fromRgbF(0.3f, 0.85f, 0.5f)},
      {"xyz", Status::failed, "xmark.circle.fill", QColor::fromRgbF(1.0f, 0.3f, 0.25f)},
      {"Sent", Status::failed, "xmark.circle.fill", QColor::fromRgbF(1.0f, 0.3f, 0.25f)},
      {"", Status::failed, "xmark.circle.fill", QColor::fromRgbF(1.0f, 0.3f, 0.25f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Status status = TransferHistoryEntry::statusFromText(QString::fromLatin1(c.text));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(TransferHistoryEntry::statusSymbol(status), QLatin1String(c.symbol));
    // Compares 8-bit channels, so float rounding inside QColor cannot matter.
    EXPECT_EQ(TransferHistoryEntry::statusTint(status).rgb(), c.tint.rgb());
  }
}

}  // namespace
}  // namespace flicklet::test
