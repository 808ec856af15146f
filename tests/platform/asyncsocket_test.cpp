/*
 * Runs AsyncSocket over real loopback connections and checks its reads, writes, file transfers,
 * time-outs, errors and deletion. The fixture listens on a free port and keeps a record of signals
 * for each socket it accepts; the other end is a plain system socket or a second AsyncSocket. A
 * test queues reads or writes, then spins the event loop until the record shows the result, since
 * both ends share one thread. Records are written through raw pointers, so they have to outlive
 * their sockets.
 */
#include "platform/asyncsocket.h"

#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "eventloop.h"

namespace flicklet {
namespace {

using test::spinFor;
using test::waitUntil;

// Everything a socket reports, in arrival order.
struct Events {
  std::vector<std::pair<QByteArray, long>> reads;
  std::vector<long> writes;
  // Tag, bytes done and total. Progress is left out of the order list below, because the number of
  // reports depends on how the kernel takes the data.
  std::vector<std::tuple<long, quint64, quint64>> progress;
  std::vector<SocketError> errors;
  // One list across the different signals, so a test can check that, for example, \"will\" comes
  // before \"disconnected\".
  std::vector<QString> order;
  int connects = 0;
  int disconnects = 0;
  QString host;
  quint16 port = 0;

  // Joins the chunks, so a test can compare content without depending on where the stream was
  // split.
  QByteArray readBytes() const {
    QByteArray all;
    for (const auto& read : reads) {
      all += read.first;
    }
    return all;
  }
};

// The handlers keep the raw events pointer, so the record must live until the socket is gone;
// using the socket as context drops the connections with it. Qt calls slots in the order they were
// connected, so a handler that a test adds later finds the record already updated.
void record(AsyncSocket* socket, Events* events) {
  QObject::connect(socket, &AsyncSocket::connectedToHost, socket,
                   [events](const QString& host, quint16 port) {
                     ++events->connects;
                     events->host = host;
                     events->port = port;
                     events->order.push_back(QStringLiteral("connected"));
                   });
  QObject::connect(socket, &AsyncSocket::readCompleted, socket,
                   [events](const QByteArray& data, long tag) {
                     events->reads.emplace_back(data, tag);
                     events->order.push_back(QStringLiteral("read %1").arg(tag));
                   });
  QObject::connect(socket, &AsyncSocket::writeCompleted, socket, [events](long tag) {
    events->writes.push_back(tag);
    events->order.push_back(QStringLiteral("write %1").arg(tag));
  });
  QObject::connect(socket, &AsyncSocket::writeProgressed, socket,
                   [events](long tag, quint64 done, quint64 total) {
                     events->progress.emplace_back(tag, done, total);
                   });
  QObject::connect(socket, &AsyncSocket::willDisconnect, socket,
                   [events](const SocketError& error) {
                     events->errors.push_back(error);
                     events->order.push_back(QStringLiteral("will"));
                   });
  QObject::connect(socket, &AsyncSocket::disconnected, socket, [events] {
    ++events->disconnects;
    events->order.push_back(QStringLiteral("disconnected"));
  });
}

// Deterministic bytes, different at every offset.
QByteArray pattern(qsizetype size, quint32 seed = 1) {
  QByteArray bytes(size, Qt::Uninitialized);
  // Different seeds give different streams, and the unsigned arithmetic may wrap around.
  quint32 x = seed * 2654435761u + 1;
  for (qsizetype i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    // Takes the top byte because the low bits of such a generator repeat quickly: the lowest byte
    // has a period of 256, which could hide a block that arrived at the wrong offset.
    bytes[i] = char(x >> 24);
  }
  return bytes;
}

// A plain non-blocking TCP client, for bytes and closes the socket under
// test must cope with.
class RawPeer final {
 public:
  explicit RawPeer(quint16 port, bool ipv6 = false) {
    // The socket is still blocking here, so connect() returns with the handshake done. The kernel
    // completes it for the listener without the event loop running, which means the listener has
    // not yet accepted the peer when the constructor returns.
    m_fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int rc = -1;
    if (ipv6) {
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_port = htons(port);
      address.sin6_addr = in6addr_loopback;
      rc = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    } else {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      rc = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    // EXPECT and not ASSERT, because a constructor cannot use the returning form.
    EXPECT_EQ(rc, 0) << strerror(errno);
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
  }
  ~RawPeer() { close(); }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  // The offset survives between polls, so a partial send continues where it stopped. A full kernel
  // buffer gives -1 and is tried again after the event loop has let the receiver read. Any lasting
  // error shows up as a time-out of the wait, and MSG_NOSIGNAL keeps a closed connection from
  // killing the process with SIGPIPE.
  void send(const QByteArray& bytes) {
    qsizetype sent = 0;
    ASSERT_TRUE(waitUntil([&] {
      const ssize_t n =
          ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
      if (n > 0) {
        sent += n;
      }
      return sent == bytes.size();
    }));
  }
  // Reads what has arrived; false once the peer closed.
  bool drain(QByteArray& into) {
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
      if (n > 0) {
        into.append(buffer, n);
        continue;
      }
      // An orderly close gives n == 0 and a reset gives another errno, so both return false;
      // EAGAIN means the connection is open but empty for now.
      return n < 0 && errno == EAGAIN;
    }
  }
  void reset() {
    // Lingering switched on with zero seconds makes close() send a reset in place of the normal
    // end of stream.
    const linger hard{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    close();
  }
  // May run twice, as the destructor calls it after an explicit close or reset; the -1 stops a
  // second close of a descriptor number that may since have been reused.
  void close() {
    if (m_fd >= 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  quint16 localPort() const {
    // Large enough for either address family; the family the kernel fills in decides which port
    // field is read.
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    return address.ss_family == AF_INET6
               ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  }

 private:
  int m_fd = -1;
};

// A new file of the test's own to read into; -1 when it cannot be made.
int openForWriting(const QString& path) {
  return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
}

// What the file holds; empty when it cannot be read.
QByteArray contentsOf(const QString& path) {
  QFile file(path);
  // A file that cannot be opened looks empty, which still fails a comparison with a payload that
  // is not.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The pointer turns null when a test or the listener deletes the socket. The record sits on the
// heap so that its address, held by the handlers, stays the same when this struct is moved into
// the deque.
struct Accepted {
  QPointer<AsyncSocket> socket;
  std::unique_ptr<Events> events;
};

// A listener on a free port that records every socket it accepts.
class AsyncSocketTest : public ::testing::Test {
 protected:
  // The handler is connected before listening starts, and it attaches the record as soon as the
  // socket is handed over, in time for its connected signal. Port 0 lets the kernel choose a free
  // port, so parallel runs do not collide.
  void SetUp() override {
    QObject::connect(&m_listener, &AsyncSocket::newSocketAccepted, &m_listener,
                     [this](AsyncSocket* socket) {
                       auto events = std::make_unique<Events>();
                       record(socket, events.get());
                       m_accepted.push_back({socket, std::move(events)});
                     });
    ASSERT_TRUE(m_listener.acceptOnPort(0).has_value());
    m_port = m_listener.localPort();
    ASSERT_NE(m_port, 0);
  }

  void TearDown() override { resetAccepted(); }

  // Deletes the accepted sockets before their records.
  void resetAccepted() {
    for (Accepted& a : m_accepted) {
      // A socket that a test has deleted already is null here, and deleting null does nothing.
      delete a.socket;
    }
    m_accepted.clear();
  }

  // The n-th accepted socket, once it has announced itself.
  Accepted& accepted(size_t n = 1) {
    // Counts from 1. EXPECT records a failure but does not stop, and there would be no element to
    // return a reference to, so the throw below ends the test.
    EXPECT_TRUE(
        waitUntil([&] { return m_accepted.size() >= n && m_accepted[n - 1].events->connects; }));
    if (m_accepted.size() < n) {
      throw std::runtime_error("nothing accepted");
    }
    return m_accepted[n - 1];
  }

  // A client AsyncSocket connected to the listener.
  std::unique_ptr<AsyncSocket> connectedClient(Events& events) {
    // Recording starts before the connect so the first signal is not missed. On return the
    // client's end is connected, but the listener may not have accepted its end yet; tests call
    // accepted() for that. Callers declare the record before the client, so it is destroyed after
    // it.
    auto client = std::make_unique<AsyncSocket>();
    record(client.get(), &events);
    EXPECT_TRUE(client->connectToHost(QStringLiteral("127.0.0.1"), m_port).has_value());
    EXPECT_TRUE(waitUntil([&] { return events.connects == 1; }));
    return client;
  }

  std::deque<Accepted> m_accepted;  // references stay valid as it grows
  // Parent of the accepted sockets. Declared after their records, it is destroyed before them.
  AsyncSocket m_listener;
  quint16 m_port = 0;
};

TEST_F(AsyncSocketTest, DelimiterReadsCompleteAtTheDelimiterInOrder) {
  struct Case {
    const char* name;
    std::vector<QByteArray> packets;
    QByteArray delimiter;
    // May exceed the number of expected reads: \"partial line waits\" arms two and completes one,
    // and the other must stay pending without ending the connection.
    int armed;
    std::vector<QByteArray> expected;
  };
  const std::vector<Case> cases = {
      {"line split across packets",
       {"FlickletIO - Meta", "Data|a.txt|3|u\n"},
       "\n",
       1,
       {"FlickletIO - MetaData|a.txt|3|u\n"}},
      {"three lines in one packet", {"a\nbb\nccc\n"}, "\n", 3, {"a\n", "bb\n", "ccc\n"}},
      {"byte by byte", {"o", "k", "\n"}, "\n", 1, {"ok\n"}},
      {"delimiter split inside itself",
       {"incoming clipboard*|*|u*|*|hi|endClip", "board"},
       "|endClipboard",
       1,
       {"incoming clipboard*|*|u*|*|hi|endClipboard"}},
      {"partial line waits", {"one\ntw"}, "\n", 2, {"one\n"}},
      {"empty line", {"\nx\n"}, "\n", 2, {"\n", "x\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetAccepted();
    RawPeer peer(m_port);
    // The table was just emptied and the new peer is not accepted until the event loop runs, so
    // this asks for socket 1.
    Accepted& server = accepted(m_accepted.size() + 1);
    for (int i = 0; i < c.armed; ++i) {
      server.socket->readDataToData(c.delimiter, -1, 10 + i);
    }
    for (const QByteArray& packet : c.packets) {
      peer.send(packet);
      spinFor(20);  // lets each packet arrive on its own
    }
    ASSERT_TRUE(waitUntil([&] { return server.events->reads.size() >= c.expected.size(); }));
    // A further spin after the count is reached, so that a read completing once too often would be
    // caught by the exact comparison.
    spinFor(20);
    ASSERT_EQ(server.events->reads.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(server.events->reads[i].first, c.expected[i]);
      EXPECT_EQ(server.events->reads[i].second, long(10 + i));
    }
    EXPECT_TRUE(server.socket->isConnected());
  }
}

TEST_F(AsyncSocketTest, ReadsArmedFromTheHandlerGetTheBufferedLines) {
  RawPeer peer(m_port);
  Accepted& server = accepted();
  AsyncSocket* socket = server.socket;
  // An echo: every line read is written back and the next read armed from
  // inside readCompleted.
  QObject::connect(socket, &AsyncSocket::readCompleted, socket,
                   [socket](const QByteArray& line, long tag) {
                     // Both calls come from inside the signal. As all three lines may already be
                     // buffered, the newly armed read has to look at the buffer and not wait for
                     // more bytes from the network.
                     socket->writeData(line.toUpper(), 5, tag);
                     socket->readDataToData("\n", 5, tag + 1);
                   });
  socket->readDataToData("\n", 5, 0);
  peer.send("one\ntwo\nthree\n");
  QByteArray echoed;
  ASSERT_TRUE(waitUntil([&] {
    peer.drain(echoed);
    // The echo is 4 + 4 + 6 bytes. Tags rise from 0 with each line, so the writes carry 0, 1 and
    // 2, and a fourth read is left armed.
    return echoed.size() == 14;
  }));
  EXPECT_EQ(echoed, "ONE\nTWO\nTHREE\n");
  EXPECT_EQ(server.events->writes, (std::vector<long>{0, 1, 2}));
}

TEST_F(AsyncSocketTest, DelimiterReadLongerThanItsMaximumEndsTheConnection) {
  struct Case {
    const char* name;
    QByteArray bytes;
    // The limit counts the delimiter: 15 bytes plus newline make 16 and pass, 16 plus newline make
    // 17 and fail. Zero selects the default maximum.
    qsizetype maxLength;
    bool alreadyBuffered;  // arrived before the read was armed
    bool tooLong;
    AsyncSocket::LongerLines longer{};
  };
  // Lines that start with one of these prefixes may have 64 bytes in place of the ordinary 16.
  // \"LONG\" with 59 bytes and the newline is exactly 64, with 60 it is one too many; \"SHORT\"
  // with 20 and the newline is 26 and is held to 16.
  const AsyncSocket::LongerLines longKind{{"LONG", "ALSO"}, 64};
  const std::vector<Case> cases = {
      {"exactly the maximum, delimiter included", QByteArray(15, 'x') + "\n", 16, false, false},
      {"one byte over", QByteArray(16, 'x') + "\n", 16, false, true},
      {"one byte over, already buffered", QByteArray(16, 'x') + "\n", 16, true, true},
      {"no delimiter at all", QByteArray(100, 'x'), 16, false, true},
      {"default maximum", QByteArray(AsyncSocket::kDefaultMaxLineLength + 1, 'x'), 0, false, true},
      {"a longer kind within its own maximum", "LONG" + QByteArray(59, 'x') + "\n", 16, false,
       false, longKind},
      {"the second longer kind, already buffered", "ALSO" + QByteArray(40, 'x') + "\n", 16, true,
       false, longKind},
      {"a longer kind over its own maximum", "LONG" + QByteArray(60, 'x') + "\n", 16, false, true,
       longKind},
      {"another kind keeps the ordinary maximum", "SHORT" + QByteArray(20, 'x') + "\n", 16, false,
       true, longKind},
      {"the prefix counts only at the start", "xLONG" + QByteArray(20, 'x') + "\n", 16, false, true,
       longKind},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetAccepted();
    RawPeer peer(m_port);
    Accepted& server = accepted(m_accepted.size() + 1);
    if (c.alreadyBuffered) {
      peer.send(c.bytes);
      // Gives the bytes time to arrive, so the length check has to work on data already present
      // when the read is armed.
      spinFor(30);
    }
    server.socket->readDataToData("\n", -1, 1, c.maxLength, c.longer);
    if (!c.alreadyBuffered) {
      peer.send(c.bytes);
    }
    // Waits for either outcome, so a wrong one fails at the checks below and not by a time-out.
    ASSERT_TRUE(waitUntil(
        [&] { return !server.events->reads.empty() || server.events->disconnects == 1; }));
    if (c.tooLong) {
      EXPECT_TRUE(server.events->reads.empty());
      ASSERT_EQ(server.events->errors.size(), 1u);
      EXPECT_EQ(server.events->errors[0].kind, SocketErrorKind::ReadTooLong);
      EXPECT_FALSE(server.socket->isConnected());
    } else {
      ASSERT_EQ(server.events->reads.size(), 1u);
      EXPECT_EQ(server.events->reads[0].first, c.bytes);
    }
  }
}

TEST_F(AsyncSocketTest, ReadTimeOutEndsTheConnectionOnlyWhenNothingCame) {
  RawPeer quiet(m_port);
  Accepted& waiting = accepted(1);
  // The socket takes its time-outs in seconds, the waiting helpers in milliseconds: 0.1 here is
  // 100 ms, against a wait of up to 2000 ms. Elsewhere -1 means no time-out.
  waiting.socket->readDataToData("\n", 0.1, 7);
  ASSERT_TRUE(waitUntil([&] { return waiting.events->disconnects == 1; }, 2000));
  ASSERT_EQ(waiting.events->errors.size(), 1u);
  EXPECT_EQ(waiting.events->errors[0].kind, SocketErrorKind::ReadTimeout);
  EXPECT_EQ(waiting.events->errors[0].code, ETIMEDOUT);
  EXPECT_EQ(waiting.events->order, (std::vector<QString>{"connected", "will", "disconnected"}));

  RawPeer talking(m_port);
  // The first entry stays in the table although its socket is disconnected, so this peer is number
  // 2.
  Accepted& served = accepted(2);
  served.socket->readDataToData("\n", 0.15, 8);
  talking.send("hi\n");
  spinFor(300);  // past the time-out of the completed read
  EXPECT_EQ(served.events->reads.size(), 1u);
  EXPECT_TRUE(served.events->errors.empty());
  EXPECT_TRUE(served.socket->isConnected());
}

TEST_F(AsyncSocketTest, PlainReadsReturnWhatArrivedInBoundedChunks) {
  RawPeer peer(m_port);
  Accepted& server = accepted();
  AsyncSocket* socket = server.socket;
  // Bytes sent before any read is armed wait in the read-ahead.
  peer.send("early");
  spinFor(30);
  // Completes with the five waiting bytes; a plain read has no length or delimiter to wait for.
  socket->readData(-1, 222);
  ASSERT_TRUE(waitUntil([&] { return server.events->reads.size() == 1; }));
  EXPECT_EQ(server.events->reads[0].first, "early");

  // Connected after the first read has finished, so that one did not re-arm and the next line has
  // to start the chain. From then on each completion arms the following read.
  QObject::connect(socket, &AsyncSocket::readCompleted, socket,
                   [socket](const QByteArray&, long) { socket->readData(-1, 222); });
  socket->readData(-1, 222);
  // The odd 17 bytes keep the size from being a round number of chunks. Sending this much needs
  // the armed reads to drain the connection meanwhile, which works because send() spins the event
  // loop.
  const QByteArray big = pattern(3 * 1024 * 1024 + 17);
  peer.send(big);
  ASSERT_TRUE(waitUntil([&] { return server.events->readBytes().size() == 5 + big.size(); }));
  EXPECT_EQ(server.events->readBytes(), "early" + big);
  for (const auto& read : server.events->reads) {
    EXPECT_GE(read.first.size(), 1);
    EXPECT_LE(read.first.size(), AsyncSocket::kMaxReadChunk);
  }
}

TEST_F(AsyncSocketTest, WritesCompleteInOrderWithTheirTags) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("payload.bin"));
  const QByteArray fileBytes = pattern(300 * 1024, 2);
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(fileBytes);
  }
  Events events;
  auto client = connectedClient(events);
  Accepted& server = accepted();
  // Keeps one read armed at all times, so the server takes whatever arrives; the call below starts
  // the chain. Holding the reference is fine because the deque does not move its elements as it
  // grows.
  QObject::connect(server.socket, &AsyncSocket::readCompleted, server.socket,
                   [&server](const QByteArray&, long) { server.socket->readData(-1, 222); });
  server.socket->readData(-1, 222);

  const QByteArray meta = "FlickletIO - MetaData|payload.bin|307200|u\n";
  client->writeData(meta, 10, 123);
  client->writeFile(path, 0, std::uint64_t(fileBytes.size()), -1, 456);
  // A write without bytes still takes its place in the queue and reports its tag in turn, between
  // the file and the tail.
  client->writeData(QByteArray(), -1, 3);
  client->writeData("tail\n", 5, 131415);
  // Queued file bytes count as well as data: 43 + 307200 + 5 is 307248. The full sum is still
  // pending because nothing is completed before the event loop runs.
  EXPECT_EQ(client->pendingWriteBytes(), std::uint64_t(meta.size() + fileBytes.size() + 5));
  EXPECT_TRUE(events.writes.empty()) << "completions never come from inside the call";

  const QByteArray expected = meta + fileBytes + "tail\n";
  ASSERT_TRUE(waitUntil([&] { return server.events->readBytes().size() == expected.size(); }));
  EXPECT_EQ(server.events->readBytes(), expected);
  // Waited for separately, since bytes can reach the receiver before the sender has reported its
  // writes.
  ASSERT_TRUE(waitUntil([&] { return events.writes.size() == 4; }));
  EXPECT_EQ(events.writes, (std::vector<long>{123, 456, 3, 131415}));
  EXPECT_EQ(client->pendingWriteBytes(), 0u);
  EXPECT_FALSE(client->progressOfCurrentWrite().active);
}

TEST_F(AsyncSocketTest, FileRangeArrivesByteExactWithMonotoneProgress) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("big.bin"));
  const QByteArray fileBytes = pattern(6 * 1024 * 1024 + 333, 3);
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(fileBytes);
  }
  // Starts one byte past a 4096 boundary and stops 1000 bytes before the end of the file, so a
  // sender that aligns the offset or runs on to the end is caught. The range is 6286692 bytes of
  // 6291789.
  const std::uint64_t offset = 4097;
  const std::uint64_t length = std::uint64_t(fileBytes.size()) - offset - 1000;
  Events events;
  auto client = connectedClient(events);
  Accepted& server = accepted();
  QObject::connect(server.socket, &AsyncSocket::readCompleted, server.socket,
                   [&server](const QByteArray&, long) { server.socket->readData(-1, 222); });
  server.socket->readData(-1, 222);

  client->writeFile(path, offset, length, -1, 456);
  ASSERT_TRUE(waitUntil([&] { return events.writes.size() == 1; }, 20000));
  ASSERT_TRUE(waitUntil([&] { return server.events->readBytes().size() == qsizetype(length); }));
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes.
  EXPECT_TRUE(server.events->readBytes() == fileBytes.mid(qsizetype(offset), qsizetype(length)));

  ASSERT_FALSE(events.progress.empty());
  quint64 last = 0;
  for (const auto& [tag, done, total] : events.progress) {
    EXPECT_EQ(tag, 456);
    EXPECT_EQ(total, length);
    // Reports may repeat a value but not go back, and the last one must reach the full length.
    EXPECT_GE(done, last);
    last = done;
  }
  EXPECT_EQ(last, length);
}

TEST_F(AsyncSocketTest, FileWritesThatCannotBeSentEndWithFileError) {
  QTemporaryDir dir;
  const QString shortFile = dir.filePath(QStringLiteral("short.bin"));
  {
    QFile file(shortFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("0123456789");
  }
  struct Case {
    const char* name;
    QString path;
    std::uint64_t offset;
    std::uint64_t length;
    // The errno of a failed system call, or 0 where the socket itself finds the file unsuitable.
    // The range case asks for bytes 5 to 11 of a file that has 10.
    int code;
  };
  const std::vector<Case> cases = {
      {"missing file", dir.filePath(QStringLiteral("missing")), 0, 1, ENOENT},
      {"range past the end", shortFile, 5, 6, 0},
      {"a folder", dir.path(), 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Events events;
    auto client = connectedClient(events);
    // A write ahead of the bad one shows that the failure strikes when the file's turn comes: this
    // one still completes and reports its tag.
    client->writeData("before\n", -1, 1);
    client->writeFile(c.path, c.offset, c.length, -1, 2);
    ASSERT_TRUE(waitUntil([&] { return events.disconnects == 1; }));
    EXPECT_EQ(events.writes, std::vector<long>{1});
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].kind, SocketErrorKind::FileError);
    EXPECT_EQ(events.errors[0].code, c.code);
  }
}

TEST_F(AsyncSocketTest, FileWriteFromAnOpenFileSendsThatFileWhateverBecomesOfItsName) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("open.bin"));
  const QByteArray bytes = QByteArray("0123456789abcdef").repeated(4096);
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Events events;
  auto client = connectedClient(events);
  Accepted& server = accepted();
  // Keeps the file write behind another one in the queue, so its descriptor is closed and its name
  // removed before any of the file is sent.
  client->writeData("busy\n", -1, 1);
  client->writeFile(fd, path, 16, 40000, -1, 2);
  // An invalid descriptor is not refused at the call. It ends the connection with EBADF once the
  // two writes before it are done.
  client->writeFile(-1, QStringLiteral("nothing"), 0, 1, -1, 3);
  // Neither the caller's fd nor the name is needed once the write is queued.
  ::close(fd);
  ASSERT_TRUE(QFile::remove(path));
  {
    // A different file of the same size under the old name. Opening by name again would send X
    // bytes, which the content check would reveal.
    QFile other(path);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write(QByteArray(bytes.size(), 'X'));
  }
  QObject::connect(server.socket, &AsyncSocket::readCompleted, server.socket,
                   [&server](const QByteArray&, long) { server.socket->readData(-1, 222); });
  server.socket->readData(-1, 222);
  ASSERT_TRUE(waitUntil([&] { return events.disconnects == 1; }, 10000));
  EXPECT_EQ(events.writes, (std::vector<long>{1, 2}));
  ASSERT_EQ(events.errors.size(), 1u);
  EXPECT_EQ(events.errors[0].kind, SocketErrorKind::FileError);
  EXPECT_EQ(events.errors[0].code, EBADF);
  // The bytes sent before the failure are still delivered, so the receiver gets them even though
  // the sender has ended the connection.
  ASSERT_TRUE(waitUntil([&] { return server.events->readBytes().size() == 5 + 40000; }));
  EXPECT_TRUE(server.events->readBytes() == "busy\n" + bytes.mid(16, 40000));
}

TEST_F(AsyncSocketTest, ReadsIntoAFileTakeExactlyTheirBytesAndLeaveTheRestToReads) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("received.bin"));
  const int fd = openForWriting(path);
  ASSERT_GE(fd, 0);
  QByteArray payload(6 * 1024 * 1024 + 3, Qt::Uninitialized);
  for (qsizetype i = 0; i < payload.size(); ++i) {
    payload[i] = char((i * 7919) >> 3);
  }
  Events events;
  auto client = connectedClient(events);
  Accepted& server = accepted();
  // The line is read first, so the first bytes of the payload may already
  // lie in the socket's buffer when the first read into the file starts.
  client->writeData("head\n" + payload + "tail", -1, 1);
  client->disconnectAfterWriting();
  std::uint64_t taken = 0;
  int calls = 0;
  int fileError = 0;
  // Asks for all that is missing, but a completion brings at most kMaxReadChunk bytes, so the
  // handler below calls this again until the payload is complete.
  const auto next = [&] {
    server.socket->readDataIntoFile(fd, std::uint64_t(payload.size()) - taken, -1, 7);
  };
  QObject::connect(server.socket, &AsyncSocket::readIntoFileCompleted, server.socket,
                   [&](quint64 bytes, int error, long tag) {
                     EXPECT_EQ(tag, 7);
                     EXPECT_GT(bytes, 0U);
                     EXPECT_LE(bytes, std::uint64_t(AsyncSocket::kMaxReadChunk));
                     taken += bytes;
                     // Collects errors by OR, so one failure among many pieces is still seen at
                     // the end; the mixed value is only compared with 0.
                     fileError |= error;
                     ++calls;
                     if (taken < std::uint64_t(payload.size())) {
                       next();
                     } else {
                       // The bytes after the payload must still be there for a plain read. If a
                       // read into the file took more than it was asked for, \"tail\" would be in
                       // the file and this read would miss it.
                       server.socket->readData(-1, 8);
                     }
                   });
  server.socket->readDataToData("\n", -1, 6);
  // Queued behind the line read, before any byte has arrived, so the two kinds of read have to
  // share one queue in order.
  next();
  ASSERT_TRUE(waitUntil([&] { return server.events->disconnects == 1; }, 20000));
  ::close(fd);
  EXPECT_EQ(fileError, 0);
  EXPECT_EQ(taken, std::uint64_t(payload.size()));
  EXPECT_GE(calls, 6);
  ASSERT_EQ(server.events->reads.size(), 2U);
  EXPECT_EQ(server.events->reads[0].first, QByteArray("head\n"));
  EXPECT_EQ(server.events->reads[1].first, QByteArray("tail"));
  ASSERT_EQ(server.events->errors.size(), 1U);
  EXPECT_TRUE(server.events->errors[0].isOrderlyClose());
  EXPECT_TRUE(contentsOf(path) == payload);
}

TEST_F(AsyncSocketTest, AFileThatCannotBeWrittenFailsTheReadNotTheConnection) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("read-only"));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  const int readOnly = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  // Writing to a descriptor opened for reading fails with EBADF, the same error as for -1. So both
  // cases expect one code, though the first is a valid open file.
  for (const int fd : {readOnly, -1}) {
    SCOPED_TRACE(fd);
    Events events;
    auto client = connectedClient(events);
    Accepted& server = accepted(fd == -1 ? 2 : 1);
    std::vector<std::pair<quint64, int>> done;
    QObject::connect(server.socket, &AsyncSocket::readIntoFileCompleted, server.socket,
                     [&](quint64 bytes, int error, long) { done.emplace_back(bytes, error); });
    client->writeData(QByteArray(100000, 'x'), -1, 1);
    // The whole body has left the client before the read into the file is armed, so there is data
    // to write and the failure comes from the file.
    ASSERT_TRUE(waitUntil([&] { return events.writes.size() == 1; }));
    server.socket->readDataIntoFile(fd, 100000, -1, 2);
    ASSERT_TRUE(waitUntil([&] { return !done.empty(); }));
    EXPECT_EQ(done[0].second, EBADF);
    EXPECT_TRUE(server.socket->isConnected());
    EXPECT_TRUE(server.events->errors.empty());
  }
  ::close(readOnly);
  QFile file(path);
  EXPECT_EQ(file.size(), 0);
}

// Bytes taken ahead of a read into a file wait for a full piece (a low-water
// mark on the socket); a sender that only trickles must still see each of
// its bytes reach the file soon, or the receive's rate floor would take it
// for stalled.
TEST_F(AsyncSocketTest, ATricklingBodyStillReachesTheFileByteByByteSoon) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("trickle.bin"));
  const int fd = openForWriting(path);
  ASSERT_GE(fd, 0);
  const QByteArray head(3 * 1024 * 1024, 'h');
  const int drops = 5;
  const qsizetype drop = 1000;
  // The read asks for 3150728 bytes in all. Once the head is taken 5000 are outstanding, and each
  // drop brings 1000, so the read has to complete with less than it asked for.
  const std::uint64_t total = std::uint64_t(head.size() + drops * drop);
  Events events;
  auto client = connectedClient(events);
  Accepted& server = accepted();
  std::uint64_t taken = 0;
  int fileError = 0;
  QObject::connect(server.socket, &AsyncSocket::readIntoFileCompleted, server.socket,
                   [&](quint64 bytes, int error, long) {
                     taken += bytes;
                     fileError |= error;
                     if (taken < total) {
                       server.socket->readDataIntoFile(fd, total - taken, -1, 1);
                     }
                   });
  server.socket->readDataIntoFile(fd, total, -1, 1);
  client->writeData(head, -1, 1);
  // Nothing is left over from the head at this point, so each drop has to reach the file on its
  // own.
  ASSERT_TRUE(waitUntil([&] { return taken == std::uint64_t(head.size()); }, 10000));
  QByteArray expected = head;
  for (int i = 0; i < drops; ++i) {
    // A different digit for each drop makes lost or swapped ones visible in the file.
    const QByteArray bytes(drop, char('0' + i));
    expected += bytes;
    client->writeData(bytes, -1, 2);
    // A drop held back until more bytes came would run into this limit, because the next one is
    // sent only after this one has been counted.
    ASSERT_TRUE(waitUntil([&] { return taken == std::uint64_t(expected.size()); }, 2000))
        << "drop " << i << ": " << taken << " of " << expected.size();
  }
  ::close(fd);
  EXPECT_EQ(fileError, 0);
  EXPECT_TRUE(contentsOf(path) == expected);
}

// Reads into a file hand their pieces to a thread that writes them; the
// socket may go while pieces are still queued there.
TEST_F(AsyncSocketTest, DeletingTheSocketWhileItsFileIsWrittenIsSafe) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("left.bin"));
  const int fd = openForWriting(path);
  ASSERT_GE(fd, 0);
  // Large enough that plenty of data is still on its way when the second piece completes.
  const QByteArray payload(16 * 1024 * 1024, 'p');
  Events events;
  auto client = connectedClient(events);
  Accepted& server = accepted();
  int completions = 0;
  QObject::connect(server.socket, &AsyncSocket::readIntoFileCompleted, server.socket,
                   [&](quint64, int, long) {
                     if (++completions == 2) {
                       delete server.socket;  // from its own handler, pieces still queued
                       // The pointer is null after the delete, so going on to the next read would
                       // dereference null.
                       return;
                     }
                     // Asks for the full size again although part of it has been taken. The
                     // surplus does not matter, as the socket is deleted long before the end.
                     server.socket->readDataIntoFile(fd, std::uint64_t(payload.size()), -1, 1);
                   });
  client->writeData(payload, -1, 1);
  server.socket->readDataIntoFile(fd, std::uint64_t(payload.size()), -1, 1);
  ASSERT_TRUE(waitUntil([&] { return server.socket.isNull(); }, 10000));
  spinFor(200);  // the writer's last report arrives for an object that is gone
  // A third completion would mean that a signal was delivered after the delete.
  EXPECT_EQ(completions, 2);
  ::close(fd);
  EXPECT_LE(QFile(path).size(), payload.size());
}

TEST_F(AsyncSocketTest, FileTruncatedDuringTheSendEndsWithFileError) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("shrinking.bin"));
  // Far more than the kernel's socket buffers hold, so the send cannot finish while the receiver
  // is idle.
  const qint64 size = 64 * 1024 * 1024;
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(size));  // sparse: reads as zeros
  }
  Events events;
  auto client = connectedClient(events);
  Accepted& server = accepted();
  client->writeFile(path, 0, std::uint64_t(size), -1, 456);
  // The receiver reads nothing yet, so the send stalls part-way.
  ASSERT_TRUE(waitUntil([&] { return client->progressOfCurrentWrite().done > 0; }));
  spinFor(100);
  // Makes sure the file is cut while the send is under way; a finished send would not notice.
  ASSERT_LT(client->progressOfCurrentWrite().done, std::uint64_t(size));
  // The promised 64 MiB can no longer be read. When the receiver starts to drain the connection,
  // the send resumes and meets the end of the file too early.
  ASSERT_TRUE(QFile::resize(path, 1024 * 1024));

  QObject::connect(server.socket, &AsyncSocket::readCompleted, server.socket,
                   [&server](const QByteArray&, long) { server.socket->readData(-1, 222); });
  server.socket->readData(-1, 222);
  ASSERT_TRUE(waitUntil([&] { return events.disconnects == 1; }, 10000));
  ASSERT_EQ(events.errors.size(), 1u);
  EXPECT_EQ(events.errors[0].kind, SocketErrorKind::FileError);
  // A file sent in part must not be reported as written.
  EXPECT_TRUE(events.writes.empty());
}

TEST_F(AsyncSocketTest, OrderlyCloseAndResetAreToldApart) {
  struct Case {
    const char* name;
    bool reset;
    SocketErrorKind kind;
    int code;
  };
  const std::vector<Case> cases = {
      {"peer closes", false, SocketErrorKind::None, 0},
      {"peer resets (SO_LINGER 0)", true, SocketErrorKind::Io, ECONNRESET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetAccepted();
    auto peer = std::make_unique<RawPeer>(m_port);
    Accepted& server = accepted(m_accepted.size() + 1);
    // An armed read makes the socket notice the end of the connection; the next test shows that
    // without one it stays connected.
    server.socket->readDataToData("\n", -1, 0);
    spinFor(20);
    if (c.reset) {
      peer->reset();
    } else {
      peer->close();
    }
    ASSERT_TRUE(waitUntil([&] { return server.events->disconnects == 1; }));
    ASSERT_EQ(server.events->errors.size(), 1u);
    EXPECT_EQ(server.events->errors[0].kind, c.kind);
    EXPECT_EQ(server.events->errors[0].code, c.code);
    EXPECT_EQ(server.events->errors[0].isOrderlyClose(), !c.reset);
    EXPECT_EQ(server.events->order.back(), "disconnected");
    // Leaves time for a second disconnected signal, which must not come.
    spinFor(20);
    EXPECT_EQ(server.events->disconnects, 1);
  }
}

TEST_F(AsyncSocketTest, BytesBeforeThePeersCloseAreStillDelivered) {
  RawPeer peer(m_port);
  Accepted& server = accepted();
  peer.send("last words\npartial");
  peer.close();
  spinFor(50);  // EOF seen while no read is armed
  EXPECT_TRUE(server.socket->isConnected());
  EXPECT_EQ(server.events->disconnects, 0);
  server.socket->readDataToData("\n", -1, 1);
  // The first read is served from the bytes that came before the close. This one finds \"partial\"
  // without a delimiter and nothing more to come, so the connection ends and those bytes are not
  // reported as a read.
  server.socket->readDataToData("\n", -1, 2);
  ASSERT_TRUE(waitUntil([&] { return server.events->disconnects == 1; }));
  EXPECT_EQ(server.events->order,
            (std::vector<QString>{"connected", "read 1", "will", "disconnected"}));
  EXPECT_EQ(server.events->reads[0].first, "last words\n");
  EXPECT_TRUE(server.events->errors[0].isOrderlyClose());
}

TEST_F(AsyncSocketTest, ConnectFailuresCarryTheirErrno) {
  // A bound port nobody listens on refuses.
  const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // The bind left the port at 0, so the one chosen by the kernel is read back here. Keeping the
  // socket bound stops another process from listening there.
  socklen_t length = sizeof(address);
  ::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length);
  {
    AsyncSocket socket;
    Events events;
    record(&socket, &events);
    ASSERT_TRUE(socket.connectToHost(QStringLiteral("127.0.0.1"), ntohs(address.sin_port), 5));
    ASSERT_TRUE(waitUntil([&] { return events.disconnects == 1; }));
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].kind, SocketErrorKind::ConnectFailed);
    EXPECT_EQ(events.errors[0].code, ECONNREFUSED);
    EXPECT_EQ(events.connects, 0);
  }

  // A listener whose accept queue is full drops the handshake: the connect
  // time-out ends it.
  ASSERT_EQ(::listen(bound, 0), 0);
  std::vector<int> fillers;
  // On Linux a backlog of 0 still admits one connection, so one filler is not enough. They are
  // non-blocking because the second may get no answer and would hang in connect().
  for (int i = 0; i < 2; ++i) {
    fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
    spinFor(30);
  }
  {
    AsyncSocket socket;
    Events events;
    record(&socket, &events);
    // 0.3 seconds. With the handshake unanswered, the socket's own timer ends the attempt and
    // supplies ETIMEDOUT.
    ASSERT_TRUE(socket.connectToHost(QStringLiteral("127.0.0.1"), ntohs(address.sin_port), 0.3));
    ASSERT_TRUE(waitUntil([&] { return events.disconnects == 1; }, 3000));
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].kind, SocketErrorKind::ConnectFailed);
    EXPECT_EQ(events.errors[0].code, ETIMEDOUT);
  }
  for (int fd : fillers) {
    ::close(fd);
  }
  ::close(bound);

  // Refused at once, without signals.
  AsyncSocket socket;
  Events events;
  record(&socket, &events);
  // These errors come back as the return value, which is why the record holds no errors at the
  // end. The pending and the connected state are refused as well, and the first attempt goes on
  // undisturbed.
  EXPECT_EQ(socket.connectToHost(QString(), 5052).error().code, EINVAL);
  EXPECT_EQ(socket.connectToHost(QStringLiteral("127.0.0.1"), 0).error().code, EINVAL);
  ASSERT_TRUE(socket.connectToHost(QStringLiteral("127.0.0.1"), m_port));
  EXPECT_FALSE(socket.connectToHost(QStringLiteral("127.0.0.1"), m_port).has_value());
  ASSERT_TRUE(waitUntil([&] { return events.connects == 1; }));
  EXPECT_EQ(socket.connectToHost(QStringLiteral("127.0.0.1"), m_port).error().code, EISCONN);
  EXPECT_TRUE(events.errors.empty());
}

TEST_F(AsyncSocketTest, ConnectsToAHostName) {
  Events events;
  AsyncSocket client;
  record(&client, &events);
  ASSERT_TRUE(client.connectToHost(QStringLiteral("localhost"), m_port, 5));
  // Ends on failure too, so the message of the error can be printed by the next check.
  ASSERT_TRUE(waitUntil([&] { return events.connects == 1 || events.disconnects == 1; }));
  ASSERT_EQ(events.connects, 1) << (events.errors.empty() ? ""
                                                          : qPrintable(events.errors[0].message));
  // The signal carries the numeric address that was reached and not the name; which family comes
  // first depends on the system's resolver.
  EXPECT_TRUE(events.host == "127.0.0.1" || events.host == "::1") << qPrintable(events.host);
  EXPECT_EQ(events.port, m_port);
  EXPECT_TRUE(client.isConnected());
  EXPECT_EQ(client.connectedHost(), events.host);
  accepted();
}

TEST_F(AsyncSocketTest, AcceptsIpv4AndIpv6AndReportsThePeer) {
  EXPECT_TRUE(m_listener.isListening());
  RawPeer v4(m_port);
  Accepted& first = accepted(1);
  EXPECT_EQ(first.events->host, "127.0.0.1") << "IPv4-mapped addresses are unmapped";
  // The port reported for the peer is the peer's own local port, while the accepted socket's local
  // port is that of the listener.
  EXPECT_EQ(first.events->port, v4.localPort());
  EXPECT_EQ(first.socket->connectedHost(), "127.0.0.1");
  EXPECT_EQ(first.socket->localPort(), m_port);
  EXPECT_EQ(first.socket->parent(), &m_listener);

  RawPeer v6(m_port, true);
  Accepted& second = accepted(2);
  EXPECT_EQ(second.events->host, "::1");
  EXPECT_EQ(second.socket->peerAddress(), QHostAddress(QHostAddress::LocalHostIPv6));

  // The listener still holds the port, so a second bind fails, and the failed socket must not
  // claim to be listening.
  AsyncSocket other;
  const auto taken = other.acceptOnPort(m_port);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().code, EADDRINUSE);
  EXPECT_FALSE(other.isListening());

  AsyncSocket loopbackOnly;
  ASSERT_TRUE(loopbackOnly.acceptOnAddress(QHostAddress(QHostAddress::LocalHost), 0));
  EXPECT_EQ(loopbackOnly.localAddress(), QHostAddress(QHostAddress::LocalHost));
}

TEST_F(AsyncSocketTest, NothingIsTakenFromTheKernelWhileNoReadIsArmed) {
  Events events;
  auto client = connectedClient(events);
  Accepted& server = accepted();
  const qsizetype size = 64 * 1024 * 1024;
  const QByteArray bytes = pattern(size, 4);
  client->writeData(bytes, -1, 456);

  // The sender stalls once the kernel buffers are full.
  std::uint64_t done = 0;
  // Up to 50 rounds of 40 ms. Two equal readings in a row above zero count as a stall; zero does
  // not, as the send may not have begun.
  for (int i = 0; i < 50; ++i) {
    spinFor(40);
    const std::uint64_t now = client->progressOfCurrentWrite().done;
    if (now == done && now > 0) {
      break;
    }
    done = now;
  }
  EXPECT_GT(done, 0u);
  // The bound is a quarter of the 64 MiB: above what the kernel buffers are expected to hold, and
  // well below what a receiver that reads unasked would let through.
  EXPECT_LT(done, 16u * 1024 * 1024) << "the receiver kept reading with no read armed";
  EXPECT_TRUE(server.events->reads.empty());

  QByteArray received;
  received.reserve(size);
  QObject::connect(server.socket, &AsyncSocket::readCompleted, server.socket,
                   [&](const QByteArray& data, long) {
                     received += data;
                     server.socket->readData(-1, 222);
                   });
  // Arming one read is enough to get the stalled transfer going again, and no byte may have been
  // lost during the pause.
  server.socket->readData(-1, 222);
  ASSERT_TRUE(waitUntil([&] { return received.size() == size; }, 20000));
  EXPECT_TRUE(received == bytes);
  ASSERT_TRUE(waitUntil([&] { return events.writes.size() == 1; }));
}

TEST_F(AsyncSocketTest, WriteTimeOutCountsFromTheHeadOfTheQueue) {
  Events events;
  auto client = connectedClient(events);
  Accepted& server = accepted();
  // The second write waits behind one the peer does not read yet; its
  // time-out must not run while it waits.
  const QByteArray big = pattern(32 * 1024 * 1024, 6);
  client->writeData(big, -1, 1);
  client->writeData("end\n", 0.1, 2);
  // Three times the second write's limit of 100 ms. A clock started when the write was queued
  // would have ended the connection by now.
  spinFor(300);
  EXPECT_TRUE(client->isConnected());
  EXPECT_TRUE(events.errors.empty());
  QObject::connect(server.socket, &AsyncSocket::readCompleted, server.socket,
                   [&server](const QByteArray&, long) { server.socket->readData(-1, 222); });
  server.socket->readData(-1, 222);
  ASSERT_TRUE(waitUntil([&] { return events.writes.size() == 2; }, 20000));
  EXPECT_TRUE(events.errors.empty());

  // A write the peer never takes ends the connection.
  Events stalledEvents;
  auto stalled = connectedClient(stalledEvents);
  // Accepted but not read from, so the kernel buffers fill and the write makes no more progress.
  accepted(2);
  stalled->writeData(big, 0.2, 3);
  ASSERT_TRUE(waitUntil([&] { return stalledEvents.disconnects == 1; }, 3000));
  ASSERT_EQ(stalledEvents.errors.size(), 1u);
  EXPECT_EQ(stalledEvents.errors[0].kind, SocketErrorKind::WriteTimeout);
  EXPECT_EQ(stalledEvents.errors[0].code, ETIMEDOUT);
  EXPECT_TRUE(stalledEvents.writes.empty());
}

TEST_F(AsyncSocketTest, DisconnectAfterWritingSendsEverythingThenCloses) {
  Events events;
  auto client = connectedClient(events);
  Accepted& server = accepted();
  const QByteArray bytes = pattern(2 * 1024 * 1024, 5);
  client->writeData(bytes, -1, 1);
  client->disconnectAfterWriting();
  // Both calls come after the request to close and are dropped: the peer receives just the first
  // write, and tags 2 and 3 are not reported.
  client->writeData("ignored", -1, 2);
  client->readData(-1, 3);
  QObject::connect(server.socket, &AsyncSocket::readCompleted, server.socket,
                   [&server](const QByteArray&, long) { server.socket->readData(-1, 222); });
  server.socket->readData(-1, 222);
  ASSERT_TRUE(waitUntil([&] { return server.events->disconnects == 1; }));
  EXPECT_TRUE(server.events->readBytes() == bytes);
  EXPECT_TRUE(server.events->errors[0].isOrderlyClose());
  EXPECT_EQ(events.writes, std::vector<long>{1});
  EXPECT_EQ(events.disconnects, 1);
  EXPECT_TRUE(events.errors.empty()) << "our own close reports no error";
}

TEST_F(AsyncSocketTest, DisconnectNowReportsOnlyDisconnectedAndAllowsReuse) {
  Events events;
  auto client = connectedClient(events);
  Accepted& server = accepted();
  // Closed from inside a handler, then connected again from disconnected().
  QObject::connect(client.get(), &AsyncSocket::readCompleted, client.get(),
                   [&](const QByteArray&, long) { client->disconnectNow(); });
  QObject::connect(client.get(), &AsyncSocket::disconnected, client.get(), [&] {
    // The record's own handler ran first, so the count is 1 at the first disconnect. The condition
    // keeps a later disconnect from connecting again.
    if (events.disconnects == 1) {
      EXPECT_TRUE(client->connectToHost(QStringLiteral("127.0.0.1"), m_port).has_value());
    }
  });
  client->readDataToData("\n", -1, 1);
  // Both lines may arrive together, but the handler of the first read disconnects. That discards
  // the second read along with its waiting line, so neither turns up before or after the new
  // connection.
  client->readDataToData("\n", -1, 2);
  server.socket->writeData("a\nb\n", -1, 1);
  ASSERT_TRUE(waitUntil([&] { return events.connects == 2; }));
  // No \"will\" appears, because a close by the socket's own side is not announced as an error.
  EXPECT_EQ(events.order,
            (std::vector<QString>{"connected", "read 1", "disconnected", "connected"}));
  EXPECT_TRUE(events.errors.empty());
  accepted(2);
}

TEST_F(AsyncSocketTest, DeletingTheSocketInsideItsHandlersIsSafe) {
  enum class Where { Read, Write, Connected, WillDisconnect };
  struct Case {
    const char* name;
    Where where;
    bool later;
  };
  const std::vector<Case> cases = {
      {"delete in readCompleted", Where::Read, false},
      {"deleteLater in readCompleted", Where::Read, true},
      {"delete in writeCompleted", Where::Write, false},
      {"delete in connectedToHost", Where::Connected, false},
      {"delete in willDisconnect", Where::WillDisconnect, false},
      {"deleteLater in willDisconnect", Where::WillDisconnect, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* client = new AsyncSocket;
    // Becomes null when the socket is destroyed, which is how the test sees the deletion without
    // touching the dead object.
    QPointer<AsyncSocket> guard(client);
    Events events;
    record(client, &events);
    // Runs after the recorder, as it is connected later, so the event that triggers the deletion
    // is still counted. With deleteLater it may run more than once before the object goes, which
    // Qt allows.
    auto kill = [client, later = c.later] {
      if (later) {
        client->deleteLater();
      } else {
        delete client;
      }
    };
    switch (c.where) {
      case Where::Read:
        QObject::connect(client, &AsyncSocket::readCompleted, client, kill);
        break;
      case Where::Write:
        QObject::connect(client, &AsyncSocket::writeCompleted, client, kill);
        break;
      case Where::Connected:
        QObject::connect(client, &AsyncSocket::connectedToHost, client, kill);
        break;
      case Where::WillDisconnect:
        QObject::connect(client, &AsyncSocket::willDisconnect, client, kill);
        break;
    }
    ASSERT_TRUE(client->connectToHost(QStringLiteral("127.0.0.1"), m_port));
    // Queued before the connection is up, so a deletion in connectedToHost happens with three
    // reads and three writes outstanding.
    for (int i = 0; i < 3; ++i) {
      client->readDataToData("\n", -1, i);
      client->writeData("x\n", -1, i);
    }
    // The table is not emptied between cases here, so the next socket is one past the current
    // count: the fifth case asks for number 5.
    Accepted& server = accepted(m_accepted.size() + 1);
    server.socket->writeData("1\n2\n3\n", -1, 0);
    if (c.where == Where::WillDisconnect) {
      // All lines are read before the peer closes, so the end of the connection is what triggers
      // the deletion. Deleting the server's socket also nulls its entry, which the teardown
      // accepts.
      ASSERT_TRUE(waitUntil([&] { return events.reads.size() == 3; }));
      delete server.socket;  // the peer's close
    }
    ASSERT_TRUE(waitUntil([&] { return guard.isNull(); }));
    spinFor(20);
    if (!c.later && c.where == Where::Read) {
      // Three reads were armed and three lines sent, so a count above one would come from a socket
      // that had already been deleted.
      EXPECT_EQ(events.reads.size(), 1u) << "no signal after the delete";
    }
    if (!c.later && c.where == Where::Write) {
      EXPECT_EQ(events.writes.size(), 1u) << "no signal after the delete";
    }
    if (c.where == Where::WillDisconnect) {
      // A direct delete in willDisconnect leaves no object to emit disconnected, so the count
      // stays 0. With deleteLater the socket lives until control returns to the event loop and
      // still emits it once.
      EXPECT_EQ(events.disconnects, c.later ? 1 : 0);
    }
  }
}

}  // namespace
}  // namespace flicklet
