/*
 * Checks the download page in a real browser: a share is opened in headless Chromium, its texts
 * are read by script, its button is clicked and the saved file is compared with the original by
 * hash. Chromium starts the process, finds its debugging port through a file in the profile and
 * exchanges JSON messages with it over one WebSocket. The order is fixed: connectToBrowser() must
 * succeed before call(), and open() supplies the session that evaluate() and waitForValue() need.
 * Waiting is done by spinning the event loop, which is also what delivers the replies.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QWebSocket>

#include <unistd.h>

#include "linkserverfixture.h"

namespace flicklet::test {
namespace {

// Headless Chromium on a fresh profile, driven over the DevTools protocol on
// loopback. It only ever loads 127.0.0.1.
class Chromium {
 public:
  explicit Chromium(const QString& profile) : m_profile(profile) {
    // Port 0 lets the browser choose a free port, so parallel runs don't collide; it writes the
    // choice to DevToolsActivePort in the profile directory. Chromium refuses to run as root with
    // its sandbox on, hence the extra switch below.
    QStringList args = {QStringLiteral("--headless"),
                        QStringLiteral("--disable-gpu"),
                        QStringLiteral("--disable-quic"),
                        QStringLiteral("--no-first-run"),
                        QStringLiteral("--disable-background-networking"),
                        QStringLiteral("--disable-component-update"),
                        QStringLiteral("--disable-sync"),
                        QStringLiteral("--remote-debugging-port=0"),
                        QStringLiteral("--user-data-dir=") + profile};
    if (geteuid() == 0) {
      args.append(QStringLiteral("--no-sandbox"));
    }
    args.append(QStringLiteral("about:blank"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Keeps files that the browser would place in the home directory inside the test's own
    // profile.
    env.insert(QStringLiteral("HOME"), profile);
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start(QStringLiteral("/usr/bin/chromium"), args);
  }

  // Asks the process to quit and kills it if it is still there after five seconds. Waiting in both
  // cases means the profile is no longer in use when the caller cleans up.
  ~Chromium() {
    m_socket.close();
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
      m_process.kill();
      m_process.waitForFinished(5000);
    }
  }

  bool connectToBrowser() {
    QString endpoint;
    const bool found = waitUntil(
        [&] {
          // The file appears some time after the start and may be read half written. Its first
          // line is the port and its second the socket path, so a missing or empty second line
          // means trying again.
          QFile file(m_profile + QStringLiteral("/DevToolsActivePort"));
          if (!file.open(QIODevice::ReadOnly)) {
            return false;
          }
          const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
          if (lines.size() < 2 || lines[1].isEmpty()) {
            return false;
          }
          endpoint = QStringLiteral("ws://127.0.0.1:%1%2").arg(lines[0], lines[1]);
          return true;
        },
        30000);
    if (!found) {
      return false;
    }
    // Connected before the socket opens, so no message can slip past. A message with an id answers
    // the call of that number; one without is an event.
    QObject::connect(
        &m_socket, &QWebSocket::textMessageReceived, &m_socket, [this](const QString& message) {
          const QJsonObject object = QJsonDocument::fromJson(message.toUtf8()).object();
          if (object.contains(QStringLiteral("id"))) {
            m_replies[object.value(QStringLiteral("id")).toInt()] = object;
          } else {
            m_events.append(object);
          }
        });
    m_socket.open(QUrl(endpoint));
    return waitUntil([&] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 10000);
  }

  // Sends one command and waits up to 15 seconds for the reply with the same id. Taking the reply
  // out of the hash keeps it from piling up. A timeout or an error reply has no result, so the
  // caller gets an empty object rather than a failure.
  QJsonObject call(const QString& method, const QJsonObject& params = {},
                   const QString& session = {}) {
    const int id = ++m_nextID;
    QJsonObject message{{QStringLiteral("id"), id},
                        {QStringLiteral("method"), method},
                        {QStringLiteral("params"), params}};
    if (!session.isEmpty()) {
      message.insert(QStringLiteral("sessionId"), session);
    }
    m_socket.sendTextMessage(
        QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    waitUntil([&] { return m_replies.contains(id); }, 15000);
    return m_replies.take(id).value(QStringLiteral("result")).toObject();
  }

  // Opens a page in a new tab; returns its session.
  QString open(const QUrl& url) {
    const QString target =
        call(QStringLiteral("Target.createTarget"), {{QStringLiteral("url"), url.toString()}})
            .value(QStringLiteral("targetId"))
            .toString();
    // Flat mode lets commands for the tab use the same socket, marked with the returned session
    // ID. The page may still be loading at this point, so the first check on it should go through
    // waitForValue().
    return call(QStringLiteral("Target.attachToTarget"),
                {{QStringLiteral("targetId"), target}, {QStringLiteral("flatten"), true}})
        .value(QStringLiteral("sessionId"))
        .toString();
  }

  // Turns the value into a string through QVariant, which makes undefined an empty string. An
  // empty result can therefore also mean that the call failed.
  QString evaluate(const QString& session, const QString& expression) {
    return call(QStringLiteral("Runtime.evaluate"),
                {{QStringLiteral("expression"), expression},
                 {QStringLiteral("returnByValue"), true}},
                session)
        .value(QStringLiteral("result"))
        .toObject()
        .value(QStringLiteral("value"))
        .toVariant()
        .toString();
  }

  // Waits until the expression evaluates to `expected`; returns the last value.
  QString waitForValue(const QString& session, const QString& expression, const QString& expected) {
    QString value;
    waitUntil(
        [&] {
          value = evaluate(session, expression);
          return value == expected;
        },
        15000);
    return value;
  }

 private:
  QString m_profile;
  QProcess m_process;
  QWebSocket m_socket;
  int m_nextID = 0;
  QHash<int, QJsonObject> m_replies;
  QList<QJsonObject> m_events;
};

TEST_F(LinkServerTest, ChromiumShowsThePageAndDownloadsTheFile) {
  QByteArray content(1048576, Qt::Uninitialized);
  for (qsizetype i = 0; i < content.size(); ++i) {
    // The product alone repeats every 256 bytes. Mixing in i >> 9 changes the pattern every 512
    // bytes, so swapped or repeated blocks would alter the hash.
    content[i] = static_cast<char>((i * 131) ^ (i >> 9));
  }
  writeFile(path("report \"final\".bin"), content);
  const auto link = share({path("report \"final\".bin")});
  ASSERT_TRUE(link);

  const QString profile = path("profile");
  const QString downloads = path("downloads");
  QDir().mkpath(profile);
  QDir().mkpath(downloads);
  Chromium chromium(profile);
  ASSERT_TRUE(chromium.connectToBrowser());
  // Sent without a session, so it applies to the whole browser, and before any page can start a
  // download.
  chromium.call(QStringLiteral("Browser.setDownloadBehavior"),
                {{QStringLiteral("behavior"), QStringLiteral("allow")},
                 {QStringLiteral("downloadPath"), downloads}});

  const QString page = chromium.open(*link);
  // The page fills in its texts by script, so the name is awaited; the checks after it read their
  // values once.
  EXPECT_EQ(chromium.waitForValue(page, QStringLiteral("document.getElementById('n').textContent"),
                                  QStringLiteral("report \"final\".bin")),
            QStringLiteral("report \"final\".bin"));
  EXPECT_EQ(chromium.evaluate(page, QStringLiteral("document.getElementById('s').textContent")),
            QStringLiteral("1.0 MB"));
  EXPECT_EQ(
      chromium.evaluate(page, QStringLiteral("String(document.getElementById('b').disabled)")),
      QStringLiteral("false"));
  EXPECT_EQ(chromium.evaluate(page, QStringLiteral("document.title")), QStringLiteral("Flicklet"));

  // The comma expression ends in an empty string, which gives the call a plain value to return.
  chromium.evaluate(page, QStringLiteral("document.getElementById('b').click(), ''"));
  // The quotes shown on the page are gone from the name the browser saves under.
  const QString arrived = downloads + QStringLiteral("/report final.bin");
  // A missing file has size 0, so polling the size covers both arrival and completion. A new
  // QFileInfo is made each time because it caches what it has read. On failure the directory
  // listing is printed.
  ASSERT_TRUE(waitUntil([&] { return QFileInfo(arrived).size() == content.size(); }, 30000))
      << QDir(downloads).entryList().join(QLatin1Char(',')).toStdString();
  EXPECT_EQ(sha256Of(arrived),
            QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());

  // A link whose drop is unknown: the page says so and offers no download.
  const QString expired =
      chromium.open(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(link->port())));
  EXPECT_EQ(
      chromium.waitForValue(expired, QStringLiteral("document.getElementById('n').textContent"),
                            QStringLiteral("Link expired")),
      QStringLiteral("Link expired"));
  EXPECT_EQ(
      chromium.evaluate(expired, QStringLiteral("document.getElementById('b').style.display")),
      QStringLiteral("none"));
}

}  // namespace
}  // namespace flicklet::test
