/*
 * Checks the usage report as it arrives at a local HTTP endpoint: one POST with the kind and size
 * in the query and no body. It also checks that opting out or an unusable endpoint address sends
 * nothing.
 */
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "browsershare/usagereport.h"
#include "eventloop.h"
#include "fakerelay.h"
#include "platform/settings.h"

namespace flicklet::test {
namespace {

class UsageReportTest : public ::testing::Test {
 protected:
  // Without this, a proxy set up on the machine could come between the test and its local
  // endpoint.
  UsageReportTest() { m_network.setProxy(QNetworkProxy::NoProxy); }

  Settings m_settings{QString()};
  QNetworkAccessManager m_network;
  UsageReport m_report{m_settings, m_network};
  StatEndpoint m_endpoint;
};

TEST_F(UsageReportTest, OnePostWithKindAndSizeAndNoBody) {
  struct Case {
    QString endpoint;
    qint64 bytes;
    QByteArray requestLine;
  };
  // The report replaces an existing query entirely, so a=b and kind=local disappear, and a
  // negative size is sent as 0.
  const std::vector<Case> cases = {
      {"/api/stat", 1024, "POST /api/stat?kind=global&size=1024 HTTP/1.1"},
      {"/api/stat?a=b&kind=local", 7, "POST /api/stat?kind=global&size=7 HTTP/1.1"},
      {"/api/stat", -5, "POST /api/stat?kind=global&size=0 HTTP/1.1"},
  };
  for (qsizetype i = 0; i < qsizetype(cases.size()); ++i) {
    const Case& c = cases[size_t(i)];
    m_report.reportUsage(m_endpoint.url(c.endpoint), c.bytes);
    ASSERT_TRUE(waitUntil(
        [&] {
          // A request can arrive in pieces; the blank line marks the end of its headers. Request i
          // belongs to case i because each case waits for its own.
          return m_endpoint.requests().size() > i && m_endpoint.requests()[i].contains("\r\n\r\n");
        },
        10000));
    const QByteArray request = m_endpoint.requests()[i];
    EXPECT_TRUE(request.startsWith(c.requestLine + "\r\n")) << request.toStdString();
    const QByteArray lower = request.toLower();
    EXPECT_FALSE(lower.contains("content-type")) << request.toStdString();
    EXPECT_TRUE(request.endsWith("\r\n\r\n"));  // no body
  }
  EXPECT_EQ(UsageReport::request(m_endpoint.url("/api/stat"), 1)->transferTimeout(), 60000);
}

TEST_F(UsageReportTest, NothingIsSentWhenOptedOutOrTheEndpointDoesNotParse) {
  m_settings.set(settingkeys::usageAnalyticsOptOut, true);
  m_report.reportUsage(m_endpoint.url("/api/stat"), 1024);
  // Reports are allowed again, so from here on the endpoint alone can stop them. The first one has
  // an unclosed IPv6 bracket.
  m_settings.set(settingkeys::usageAnalyticsOptOut, false);
  m_report.reportUsage(QStringLiteral("http://[::1"), 1024);
  m_report.reportUsage(QString(), 1024);
  EXPECT_FALSE(UsageReport::request(QStringLiteral("/api/stat"), 1));
  // A report that is sent afterwards arrives first: nothing came before it.
  m_report.reportUsage(m_endpoint.url("/api/stat"), 3);
  ASSERT_TRUE(waitUntil([&] { return !m_endpoint.requests().isEmpty(); }, 10000));
  // Leaves time for a stray report to turn up before the count is checked.
  spinFor(200);
  ASSERT_EQ(m_endpoint.requests().size(), 1);
  EXPECT_TRUE(m_endpoint.requests()[0].startsWith("POST /api/stat?kind=global&size=3 "));
}

}  // namespace
}  // namespace flicklet::test
