#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "browsershare/browserdropserver.h"
#include "eventloop.h"
#include "fakeclock.h"

namespace flicklet::test {

// A raw loopback client: sends the pieces (with a pause between them) and
// reads until the server closes. Bounded in time by SO_RCVTIMEO.
struct RawReply {
  QByteArray bytes;
  bool closedByServer = false;
  bool resetByServer = false;  // closed with bytes of ours still unread
  bool connected = false;
};

// Client addresses: every 127.0.0.0/8 address is the loopback's, so a test
// can be several browsers at once by binding its client sockets.
constexpr quint32 kClientA = INADDR_LOOPBACK;  // 127.0.0.1
constexpr quint32 kClientB = 0x7f000002;
constexpr quint32 kClientC = 0x7f000003;
constexpr quint32 kClientD = 0x7f000004;

// Connects from the source address; without `wait` the connect is only
// started (the socket stays non-blocking), for clients that never talk.
inline int connectLoopback(quint16 port, quint32 source = INADDR_LOOPBACK, bool wait = true) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(source);
  if (source != INADDR_LOOPBACK &&
      ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The five seconds bound each single send or recv, not the whole exchange.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // A non-blocking connect normally reports EINPROGRESS, which counts as success only when the
  // caller chose not to wait.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
      (wait || errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline RawReply readAll(int fd) {
  RawReply reply;
  reply.connected = true;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      reply.bytes.append(buffer, n);
      continue;
    }
    // A timeout also gives n < 0, but with EAGAIN, so both flags stay false and the bytes read so
    // far are kept.
    reply.closedByServer = (n == 0);
    reply.resetByServer = (n < 0 && errno == ECONNRESET);
    break;
  }
  ::close(fd);
  return reply;
}

inline RawReply rawRequest(quint16 port, const QList<QByteArray>& pieces, int pauseMs = 30,
                           quint32 source = INADDR_LOOPBACK) {
  const int fd = connectLoopback(port, source);
  // The default reply has connected == false, which tells a failed connect from a server that
  // closed without a word.
  if (fd < 0) {
    return {};
  }
  for (qsizetype i = 0; i < pieces.size(); ++i) {
    if (i > 0) {
      usleep(static_cast<useconds_t>(pauseMs) * 1000);
    }
    ::send(fd, pieces[i].constData(), static_cast<size_t>(pieces[i].size()), MSG_NOSIGNAL);
  }
  return readAll(fd);
}

inline RawReply rawGet(quint16 port, const QByteArray& target, quint32 source = INADDR_LOOPBACK) {
  return rawRequest(port, {"GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"}, 30, source);
}

inline QByteArray sha256Of(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return {};
  }
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&file);
  return hash.result().toHex();
}

inline void writeFile(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  // A fatal assertion leaves only this function: the test is marked failed, but its caller runs
  // on.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(content);
}

// A link server on 127.0.0.1 with a fake clock and a private temporary folder.
class LinkServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_tempDir = m_dir.filePath(QStringLiteral("private/"));
    QDir().mkpath(m_tempDir);
    makeServer({});
  }

  void makeServer(const std::function<void(BrowserDropServer::Options&)>& adjust) {
    // The old server goes before its successor is built, so two never share m_tempDir.
    m_server.reset();
    BrowserDropServer::Options options;
    options.clock = &m_clock;
    options.temporaryDirectory = m_tempDir;
    options.addressSource = [] { return std::optional<QString>(QStringLiteral("127.0.0.1")); };
    if (adjust) {
      adjust(options);
    }
    m_server = std::make_unique<BrowserDropServer>(options);
  }

  // Returns nullopt both when the server answers without a link and when no answer comes within 30
  // seconds; the latter also fails the test.
  std::optional<QUrl> share(const QStringList& paths) {
    std::optional<QUrl> link;
    bool done = false;
    QObject context;
    m_server->shareFiles(paths, &context, [&](const std::optional<QUrl>& l) {
      link = l;
      done = true;
    });
    EXPECT_TRUE(waitUntil([&] { return done; }, 30000));
    return link;
  }

  QString path(const QString& name) const { return m_dir.filePath(name); }

  // Members are destroyed in reverse order, so the server goes before the clock it points to and
  // the folder it uses.
  QTemporaryDir m_dir;
  QString m_tempDir;
  FakeClock m_clock{QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC)};
  std::unique_ptr<BrowserDropServer> m_server;
};

}  // namespace flicklet::test
