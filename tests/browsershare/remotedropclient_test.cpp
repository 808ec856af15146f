/*
 * Runs RemoteDropClient against a small HTTP endpoint on loopback and checks what goes over the
 * wire and how failures are reported. UploadEndpoint records each complete request and replies
 * with the status and body set at that moment, so a test sets them before it calls upload. The
 * fixture points the relay origin in the settings at that endpoint, and upload turns the
 * asynchronous callback into a return value. Sealed bodies and names are opened by a Python
 * script, so the format is checked by code other than the client's own.
 */
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "browsershare/remotedropclient.h"
#include "browsershare/tunnelclient.h"
#include "linkserverfixture.h"
#include "platform/settings.h"

namespace flicklet::test {
namespace {

using Kind = RemoteDropClient::RemoteError::Kind;

// The relay's upload endpoint on 127.0.0.1: keeps each request's head and
// body and answers with the status and body the test sets.
class UploadEndpoint {
 public:
  struct Request {
    QByteArray head;
    QByteArray body;
  };

  // Port 0 lets the kernel choose a free port, which origin() then reports; this keeps parallel
  // test runs apart.
  UploadEndpoint() {
    EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
      while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // Each connection has its own buffer, because a request may arrive over several readyRead
        // signals. The lambda shares ownership, so the buffer lives as long as the connection's
        // handler.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
          *buffer += socket->readAll();
          const qsizetype end = buffer->indexOf("\r\n\r\n");
          if (end < 0) {
            return;
          }
          const QByteArray head = buffer->left(end);
          qint64 length = 0;
          for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:")) {
              // The prefix is 15 characters long, and trimmed() also drops the '\r' that splitting
              // at '\n' leaves behind. Without the header the length stays 0 and the request
              // counts as complete after its head.
              length = line.mid(15).trimmed().toLongLong();
            }
          }
          // The 4 is the blank-line separator. With a head of 200 bytes and a length of 38,
          // nothing is recorded until 242 bytes are in.
          if (buffer->size() - end - 4 < length) {
            return;
          }
          requests.append({head, buffer->mid(end + 4, length)});
          socket->write("HTTP/1.1 " + QByteArray::number(status) +
                        " X\r\nContent-Type: application/json\r\nContent-Length: " +
                        QByteArray::number(answer.size()) + "\r\nConnection: close\r\n\r\n" +
                        answer);
          // Closes only after the pending reply has been written out.
          socket->disconnectFromHost();
        });
      }
    });
  }
  QString origin() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
  }

  int status = 200;
  QByteArray answer;
  QList<Request> requests;

 private:
  QTcpServer m_server;
};

// The name must be given in lower case, since only the line is lowered before the comparison. The
// value keeps its case, which matters for the Base64 in x-name. A header that is absent gives an
// empty array.
QByteArray headerValue(const QByteArray& head, const QByteArray& name) {
  for (const QByteArray& line : head.split('\n')) {
    if (line.toLower().startsWith(name + ':')) {
      return line.mid(name.size() + 1).trimmed();
    }
  }
  return {};
}

class RemoteDropClientTest : public LinkServerTest {
 protected:
  void SetUp() override {
    LinkServerTest::SetUp();
    m_network.setProxy(QNetworkProxy::NoProxy);
    // The client was built before this, as a member, so the origin has to be picked up at upload
    // time; the last loop of the error test relies on the same.
    m_settings.set(settingkeys::relayOrigin, m_endpoint.origin());
    m_endpoint.answer = "{\"url\":\"" + m_endpoint.origin().toUtf8() + "/u/abc\"}";
  }

  RemoteDropClient::Result upload(const QString& file) {
    std::optional<RemoteDropClient::Result> result;
    QObject context;
    m_client.uploadFileURL(file, &context, [&](const RemoteDropClient::Result& r) { result = r; });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 20000));
    // If the wait ran out there is no result, and a default error is returned so that the caller
    // can go on to its own checks.
    return result.value_or(tl::unexpected(RemoteDropClient::RemoteError{}));
  }

  // Opens a box with the key of the link's fragment, with Python.
  QByteArray openBox(const QString& keyB64, const QByteArray& box) {
    const QString boxPath = path("box");
    writeFile(boxPath, box);
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral(FLICKLET_BROWSERSHARE_TEST_DATA "/open_box.py"), keyB64, boxPath});
    EXPECT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0);
    return python.readAllStandardOutput();
  }

  Settings m_settings{QString()};
  QNetworkAccessManager m_network;
  UploadEndpoint m_endpoint;
  RemoteDropClient m_client{m_settings, m_network, m_tempDir};
};

TEST_F(RemoteDropClientTest, AnItemGoesUpSealedWholeAndTheLinkCarriesTheKey) {
  writeFile(path("notes.txt"), "0123456789");
  m_client.setTtlSeconds(3600);
  const RemoteDropClient::Result link = upload(path("notes.txt"));
  ASSERT_TRUE(link);
  ASSERT_EQ(m_endpoint.requests.size(), 1);
  const auto& request = m_endpoint.requests[0];
  EXPECT_TRUE(request.head.startsWith("POST /api/upload?ttl=3600 HTTP/1.1\r\n"));
  EXPECT_EQ(headerValue(request.head, "content-type"), "application/octet-stream");
  EXPECT_EQ(headerValue(request.head, "x-type"), "text/plain");
  // Sealing adds 28 bytes: 10 + 28 = 38 here, 9 + 28 for the name below, and exactly 28 for the
  // empty file.
  EXPECT_EQ(request.body.size(), 38);

  EXPECT_EQ(link->toString(QUrl::RemoveFragment), m_endpoint.origin() + "/u/abc");
  const QString key = link->fragment();
  // 32 bytes are 256 bits, which take 43 Base64 characters of 6 bits; padding would make it 44
  // with a '='.
  ASSERT_EQ(key.size(), 43);
  EXPECT_FALSE(key.contains('='));
  EXPECT_EQ(openBox(key, request.body), "0123456789");
  const QByteArray name =
      QByteArray::fromBase64(headerValue(request.head, "x-name"), QByteArray::Base64UrlEncoding);
  EXPECT_EQ(name.size(), 28 + 9);
  EXPECT_EQ(openBox(key, name), "notes.txt");
  // The key never went to the relay.
  EXPECT_FALSE(request.head.contains(key.toUtf8()));

  // An empty file, a folder (as its zip) and a file of no known type.
  writeFile(path("empty"), "");
  writeFile(path("Album/a.jpg"), "jpeg");
  ASSERT_TRUE(upload(path("empty")));
  ASSERT_TRUE(upload(path("Album")));
  // The endpoint keeps earlier requests, so notes.txt is still index 0 and the two new uploads are
  // 1 and 2.
  ASSERT_EQ(m_endpoint.requests.size(), 3);
  EXPECT_EQ(m_endpoint.requests[1].body.size(), 28);
  EXPECT_EQ(headerValue(m_endpoint.requests[1].head, "x-type"), "application/octet-stream");
  EXPECT_EQ(headerValue(m_endpoint.requests[2].head, "x-type"), "application/zip");
}

TEST_F(RemoteDropClientTest, UnusableAnswersAndEndpointsEndInTheirErrors) {
  writeFile(path("a.bin"), "x");
  struct Case {
    int status;
    QByteArray answer;
    Kind kind;
    // Only Kind::http carries the status; for 413 and for unusable bodies the error must hold 0.
    int httpStatus = 0;
  };
  // A well-formed answer, so the 201 row shows that the status alone makes the upload fail.
  const QByteArray good = "{\"url\":\"" + m_endpoint.origin().toUtf8() + "/u/abc\"}";
  const std::vector<Case> cases = {
      {413, "{}", Kind::tooLarge},
      {201, good, Kind::http, 201},
      {500, "", Kind::http, 500},
      {200, "{\"url\":5}", Kind::badResponse},
      {200, "[\"url\"]", Kind::badResponse},
      {200, "not json", Kind::badResponse},
      {200, "{\"url\":\"/u/abc\"}", Kind::badResponse},
      {200, "{\"url\":\"http://relay.example/u/abc\"}", Kind::badResponse},
      {200, "{\"url\":\"" + QByteArray(70000, 'a') + "\"}", Kind::badResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    m_endpoint.status = c.status;
    m_endpoint.answer = c.answer;
    const RemoteDropClient::Result result = upload(path("a.bin"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (RemoteDropClient::RemoteError{c.kind, c.httpStatus, {}}));
  }

  // The endpoint still holds the last row's unusable answer, so readFailed rather than badResponse
  // shows that the missing file is what decided the outcome.
  EXPECT_EQ(upload(path("missing.bin")).error().kind, Kind::readFailed);
  for (const QString& origin : {QStringLiteral("not a url"), QStringLiteral("ftp://relay.example"),
                                QStringLiteral("http://relay.example")}) {
    m_settings.set(settingkeys::relayOrigin, origin);
    EXPECT_EQ(upload(path("a.bin")).error().kind, Kind::badResponse);
  }
}

}  // namespace
}  // namespace flicklet::test
