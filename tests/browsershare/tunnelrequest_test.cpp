/*
 * Checks how a tunnel request path becomes a status, headers and a body. Most of it runs
 * handleTunnelRequest() as a plain function, with a fixed table for the id lookup and a constant
 * answer to whether the ciphertext opens, so it needs neither server nor files. The last test
 * takes the whole route instead: encrypt, register, relaunch, load from drops.json, then request.
 */
#include <gtest/gtest.h>

#include <map>

#include "browsershare/encrypteddrop.h"
#include "browsershare/tunneldropregistry.h"
#include "browsershare/tunnelrequest.h"
#include "linkserverfixture.h"

namespace flicklet::test {
namespace {

using tunnelrequest::FileBody;
using tunnelrequest::Reply;

const std::map<QString, QString> kJson = {{"content-type", "application/json"},
                                          {"cache-control", "no-store"}};
const QByteArray kGone = "{\"error\":\"gone\"}";
const QByteArray kNotFound = "{\"error\":\"not found\"}";

Drop drop(const QString& id, bool tunnel, const QString& name = "bmFtZQ") {
  Drop d;
  d.id = id;
  d.fileURL = "/tunnel/fltun-" + id + ".bin";
  d.name = name;
  d.type = "text/plain";
  d.size = 1048641;
  // The extra 999 ms check the conversion to seconds: kMeta expects 1800086400, so the fraction is
  // cut off, not rounded up.
  d.expires = QDateTime::fromSecsSinceEpoch(1800086400, Qt::UTC).addMSecs(999);
  d.isTunnel = tunnel;
  return d;
}

const std::map<QString, Drop> kTable = {
    {"ABC2345", drop("ABC2345", true)},
    {"LOCAL23", drop("LOCAL23", false)},
    {"QUOTE23", drop("QUOTE23", true, "a\"b\\c\td\ne")},
};

// The second callback ignores the path it is given, so the /tunnel files need not exist. Passing
// false for fileOpens imitates a ciphertext that has disappeared while its drop is still in the
// table.
Reply handle(const QString& path, bool fileOpens = true) {
  return tunnelrequest::handleTunnelRequest(
      path,
      [](const QString& id) -> std::optional<Drop> {
        const auto found = kTable.find(id);
        return found == kTable.end() ? std::nullopt : std::optional<Drop>(found->second);
      },
      [fileOpens](const QString&) { return fileOpens; });
}

const QByteArray kMeta =
    "{\"name\":\"bmFtZQ\",\"type\":\"text/plain\",\"size\":1048641,\"exp\":1800086400,"
    "\"chunked\":true}";

TEST(TunnelRequest, PathsMapToTheirReplies) {
  const Reply meta{200, kJson, kMeta};
  const Reply blob{200,
                   {{"content-type", "application/octet-stream"},
                    {"content-length", "1048641"},
                    {"x-name", "bmFtZQ"},
                    {"x-type", "text/plain"},
                    {"cache-control", "no-store"}},
                   FileBody{"/tunnel/fltun-ABC2345.bin"}};
  const Reply gone{410, kJson, kGone};
  const Reply notFound{404, kJson, kNotFound};
  // The status depends on how far a path gets. A known route with an id that can't be served gives
  // 410, while an unknown route or an empty id gives 404. Escapes are decoded before the lookup,
  // so %41BC2345 finds ABC2345.
  const std::vector<std::pair<QString, Reply>> cases = {
      {"/api/meta/ABC2345", meta},
      {"/api/meta/ABC2345?x=1", meta},
      {"/api/meta/%41BC2345", meta},
      {"/api/meta/ABC2345%3Fx=1", meta},  // an encoded "?" cuts too
      {"?/api/meta/ABC2345", meta},       // a leading "?" keeps what follows
      {"/api/blob/ABC2345", blob},
      {"/api/blob/ABC2345?download", blob},
      {"/api/meta/NEVER23", gone},
      {"/api/blob/NEVER23", gone},
      {"/api/meta/LOCAL23", gone},  // local drops never go through the tunnel
      {"/api/blob/LOCAL23", gone},
      {"/api/meta/%4", gone},      // a malformed escape: the raw id, which is unknown
      {"/api/meta/%C3%28", gone},  // not UTF-8 once decoded
      {"/", notFound},
      {"", notFound},
      {"??", notFound},
      {"/ABC2345", notFound},
      {"/API/META/ABC2345", notFound},
      {"/api/meta/", notFound},
      {"/api/blob/", notFound},
      {"/api/meta", notFound},
      {"/api/other/ABC2345", notFound},
      {"api/meta/ABC2345", notFound},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(handle(path), expected) << path.toStdString();
  }
}

TEST(TunnelRequest, MetaValuesAreEscapedAndAnUnopenableCiphertextIsGone) {
  const Reply meta = handle("/api/meta/QUOTE23");
  EXPECT_EQ(std::get<QByteArray>(meta.body),
            "{\"name\":\"a\\\"b\\\\c\\u0009d\\ne\",\"type\":\"text/plain\",\"size\":1048641,"
            "\"exp\":1800086400,\"chunked\":true}");
  const Reply blob = handle("/api/blob/ABC2345", false);
  EXPECT_EQ(blob, (Reply{410, kJson, kGone}));
}

// Through the real server: a drop restored from drops.json is served with
// the "exp" stored there, and a deleted ciphertext answers 410.
TEST_F(LinkServerTest, TunnelRequestsServeRestoredDrops) {
  const QString tunnel = path("FlickletTunnel");
  writeFile(path("a.txt"), "hello");
  const auto encrypted = EncryptedDrops::makeEncryptedDrop(path("a.txt"), tunnel);
  ASSERT_TRUE(encrypted);
  QString id;
  {
    // The inner scope ends this registry before makeServer() replaces the server it refers to.
    // Only drops.json carries the drop across.
    TunnelDropRegistry registry(*m_server, m_clock, tunnel);
    id = registry.registerTunnelDrop(*encrypted).value_or(QString());
  }
  makeServer({});
  TunnelDropRegistry registry(*m_server, m_clock, tunnel);
  ASSERT_TRUE(registry.loadTunnelDrops());
  const qint64 exp = m_clock.now().toSecsSinceEpoch() + 86400;

  const Reply meta = m_server->handleTunnelRequest("/api/meta/" + id);
  EXPECT_EQ(meta.status, 200);
  // The commas on both sides make the whole number match, so a longer value that merely starts
  // with these digits fails.
  EXPECT_TRUE(
      std::get<QByteArray>(meta.body).contains(",\"exp\":" + QByteArray::number(exp) + ","));
  const Reply blob = m_server->handleTunnelRequest("/api/blob/" + id);
  EXPECT_EQ(blob.status, 200);
  EXPECT_EQ(blob.headers.at("content-length"),
            QString::number(QFileInfo(encrypted->ciphertextURL).size()));
  EXPECT_EQ(blob.headers.at("x-name"), encrypted->encName);
  EXPECT_EQ(std::get<FileBody>(blob.body).path, encrypted->ciphertextURL);

  // The drop is still in the server's table here, so the 410 comes from the missing file and not
  // from the lookup.
  ASSERT_TRUE(QFile::remove(encrypted->ciphertextURL));
  EXPECT_EQ(m_server->handleTunnelRequest("/api/blob/" + id).status, 410);
}

}  // namespace
}  // namespace flicklet::test
