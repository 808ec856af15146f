/*
 * Exercises the drop server end to end: a test shares files, takes the ID from the returned link
 * and requests the page, the metadata or the blob over real loopback sockets, with raw requests or
 * with curl. Expiry and head time-outs run on the fixture's m_clock, which a test advances by
 * hand, while the send stall time-out and the short sleeps take real time. Tests that need other
 * options call makeServer before they take a link. Because the server works concurrently, state
 * such as the port is mostly polled with waitUntil after a change.
 */
#include <QProcess>
#include <QRegularExpression>

#include "browsershare/dropid.h"
#include "browsershare/linkhttp.h"
#include "linkserverfixture.h"

namespace flicklet::test {
namespace {

// Ends the head of every expected reply, including the blank line, so a body can be appended
// directly behind it.
const QByteArray kTail = "Cache-Control: no-store\r\nConnection: close\r\n\r\n";

// Builds a whole error reply with an empty body. The status argument carries both code and reason,
// as in "404 Not Found".
QByteArray errorBytes(const char* status) {
  return QByteArray("HTTP/1.1 ") + status +
         "\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n" + kTail;
}

// Drops the leading slash: a link path of "/ABCDEFG" gives "ABCDEFG".
QString idOf(const QUrl& link) {
  return link.path().mid(1);
}

TEST(DropID, SymbolsComeFromTheAlphabet) {
  // The class leaves out I, O, 0 and 1, which leaves 24 letters and 8 digits, the 32 symbols
  // counted below.
  const QRegularExpression pattern(QStringLiteral("^[A-HJ-NP-Z2-9]{7}$"));
  QSet<QChar> seen;
  // 2000 IDs of 7 symbols make 14,000 draws. With 32 evenly drawn symbols each is expected over
  // 400 times, so a missing one points to a fault and not to chance.
  for (int i = 0; i < 2000; ++i) {
    const QString id = randomDropID(7);
    ASSERT_TRUE(pattern.match(id).hasMatch()) << id.toStdString();
    for (const QChar c : id) {
      seen.insert(c);
    }
  }
  EXPECT_EQ(seen.size(), 32);  // every symbol turns up, none outside
  EXPECT_EQ(randomDropID(12).size(), 12);
}

// Shares the same file twice: the port stays the same because one listener serves both links,
// while each share gets an ID of its own.
TEST_F(LinkServerTest, ShareGivesALinkAndReusesTheListener) {
  writeFile(path("a.txt"), "hello");
  const auto first = share({path("a.txt")});
  ASSERT_TRUE(first);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:\\d+/[A-HJ-NP-Z2-9]{7}$"))
                  .match(first->toString())
                  .hasMatch())
      << first->toString().toStdString();
  EXPECT_EQ(first->port(), m_server->port());
  // Only the chosen address listens, not every address of the machine.
  const int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<quint16>(first->port()));
  addr.sin_addr.s_addr = htonl(0x7f000002);  // 127.0.0.2
  EXPECT_NE(::connect(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(other);
  const auto second = share({path("a.txt")});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->port(), first->port());
  EXPECT_NE(idOf(*second), idOf(*first));

  const auto drop = m_server->lookupDrop(idOf(*first));
  ASSERT_TRUE(drop);
  EXPECT_EQ(drop->name, QStringLiteral("a.txt"));
  EXPECT_EQ(drop->type, QStringLiteral("text/plain"));
  EXPECT_EQ(drop->size, 5);
  EXPECT_FALSE(drop->isTunnel);
  // The comparison can be exact because m_clock has not been advanced since the share; a link
  // lives 1800 seconds.
  EXPECT_EQ(drop->expires, m_clock.now().addSecs(1800));
}

TEST_F(LinkServerTest, FailuresGiveNoLinkAndLeaveNoArchive) {
  EXPECT_FALSE(share({path("missing.txt")}));
  writeFile(path("Photos/a.jpg"), "x");
  // An empty optional stands for a machine with no usable address, so there is nothing to build a
  // link from.
  makeServer([](auto& o) { o.addressSource = [] { return std::optional<QString>(); }; });
  EXPECT_FALSE(share({path("Photos")}));
  // An address that is not the machine's own cannot be bound.
  makeServer([](auto& o) {
    o.addressSource = [] { return std::optional<QString>(QStringLiteral("203.0.113.7")); };
  });
  EXPECT_FALSE(share({path("Photos")}));
  // A folder is shared as a zip, so a share that fails for want of an address must not leave its
  // archive behind.
  EXPECT_TRUE(QDir(m_tempDir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
  EXPECT_TRUE(m_server->drops().empty());
}

TEST_F(LinkServerTest, RoutesAnswerWithTheExactReplyBytes) {
  // The quote in the name makes the escaping visible: the JSON has it behind a backslash, the
  // disposition file name drops it, and X-Name carries it unchanged.
  writeFile(path("a\"b.txt"), "hello");
  const auto link = share({path("a\"b.txt")});
  ASSERT_TRUE(link);
  const QByteArray id = idOf(*link).toUtf8();
  const quint16 port = link->port();
  const QByteArray page = linkhttp::builtInReceivePage();
  const QByteArray pageReply =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
      "Content-Length: " +
      QByteArray::number(page.size()) + "\r\n" + kTail + page;
  // The exp value is in whole seconds since the epoch, 1800 after the clock's present time. Inside
  // the raw string the backslash is a literal byte of the expected JSON.
  const QByteArray meta = R"({"name":"a\"b.txt","type":"text/plain","size":5,"exp":)" +
                          QByteArray::number(m_clock.now().toSecsSinceEpoch() + 1800) + "}";
  const QByteArray metaReply =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      QByteArray::number(meta.size()) + "\r\n" + kTail + meta;
  const QByteArray blobReply =
      "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 5\r\n"
      "Content-Disposition: attachment; filename=\"ab.txt\"\r\nX-Name: a\"b.txt\r\n" +
      kTail + "hello";

  struct Case {
    QByteArray request;
    QByteArray reply;
  };
  // The third case percent-encodes the first ID symbol, so an ID starting with K is requested as
  // /%4B and the rest, and it also puts two spaces after GET. A query is not cut off but spoils
  // the ID, giving 404 on the page route and 410 on the API routes. An empty ID under /api/meta/
  // is 404, not 410. Methods are case-sensitive, and a line with no target counts as a wrong
  // method.
  const Case cases[] = {
      {"GET /" + id + " HTTP/1.1", pageReply},
      {"GET / HTTP/1.1", pageReply},
      {"GET  /%" + QByteArray::number(id.at(0), 16).toUpper() + id.mid(1) + " HTTP/1.1", pageReply},
      {"GET /" + id + "?x=1 HTTP/1.1", errorBytes("404 Not Found")},
      {"GET /ZZZZZZZ HTTP/1.1", errorBytes("404 Not Found")},
      {"GET /api/meta/ HTTP/1.1", errorBytes("404 Not Found")},
      {"GET /api/meta/" + id + " HTTP/1.1", metaReply},
      {"GET /api/meta/" + id + "?x=1 HTTP/1.1", errorBytes("410 Gone")},
      {"GET /api/blob/" + id + " HTTP/1.1", blobReply},
      {"GET /api/blob/ZZZZZZZ HTTP/1.1", errorBytes("410 Gone")},
      {"HEAD / HTTP/1.1", errorBytes("405 Method Not Allowed")},
      {"get / HTTP/1.1", errorBytes("405 Method Not Allowed")},
      {"POST /api/blob/" + id + " HTTP/1.1", errorBytes("405 Method Not Allowed")},
      {"GET", errorBytes("405 Method Not Allowed")},
  };
  for (const Case& c : cases) {
    // The cases hold only the request line; the Host header and the blank line that ends the head
    // are added here.
    const RawReply reply = rawRequest(port, {c.request + "\r\nHost: x\r\n\r\n"});
    EXPECT_EQ(reply.bytes, c.reply) << c.request.constData();
    EXPECT_TRUE(reply.closedByServer) << c.request.constData();
  }

  // A body after the head is ignored, and so is a second request.
  const RawReply withBody = rawRequest(
      port, {"GET /api/blob/" + id + " HTTP/1.1\r\n\r\nbody\r\n\r\nGET / HTTP/1.1\r\n\r\n"});
  EXPECT_EQ(withBody.bytes, blobReply);
  // A request split over several packets.
  const RawReply split =
      rawRequest(port, {"GE", "T /api/me", "ta/" + id + " HTTP/1.1\r\n", "Host: x\r\n\r", "\n"});
  // The cuts fall inside the method, inside the path and between the last \r and \n, so the end of
  // the head has to be found across separate reads.
  EXPECT_EQ(split.bytes, metaReply);

  // curl agrees on the headers and the body.
  QProcess curl;
  // With -D- curl writes the received headers to standard output ahead of the body, so its output
  // can be compared with the whole raw reply.
  curl.start(QStringLiteral("curl"),
             {QStringLiteral("-s"), QStringLiteral("-D-"),
              link->toString().replace(idOf(*link), QStringLiteral("api/blob/") + idOf(*link))});
  // This wait blocks without running the test thread's event loop, so the server has to answer
  // from another thread.
  ASSERT_TRUE(curl.waitForFinished(10000));
  EXPECT_EQ(curl.readAllStandardOutput(), blobReply);
}

TEST_F(LinkServerTest, HeadsThatNeverCompleteGetNoReply) {
  writeFile(path("a.txt"), "hello");
  const auto link = share({path("a.txt")});
  ASSERT_TRUE(link);
  const quint16 port = link->port();
  // Taken after the share, so the drop's own expiry timer is in the baseline and one more timer
  // means one waiting connection.
  const int expiryTimers = m_clock.activeTimerCount();

  // Longer than the head limit and without a terminator, so the server gives up on it. The
  // connected check below tells that from a connection that was never made.
  const RawReply tooLong = rawRequest(port, {QByteArray(70000, 'a')});
  EXPECT_TRUE(tooLong.bytes.isEmpty());
  EXPECT_TRUE(tooLong.connected);

  // 65,536 bytes and no terminator: the connection waits for more and then completes.
  const RawReply atLimit =
      rawRequest(port, {"GET / HTTP/1.1\r\nX: " + QByteArray(65536 - 20, 'a'), "\r\n\r\n"}, 100);
  EXPECT_TRUE(atLimit.bytes.startsWith("HTTP/1.1 200 OK\r\n"));

  // The byte 0xff cannot occur in valid UTF-8. Such a head is complete but unreadable, and the
  // server closes without even an error reply.
  const RawReply invalid = rawRequest(port, {"GET /\xff HTTP/1.1\r\n\r\n"});
  EXPECT_TRUE(invalid.bytes.isEmpty());
  EXPECT_TRUE(invalid.closedByServer);

  const int silent = connectLoopback(port);
  ::send(silent, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);  // then silence
  // Only its head timer runs beside the drop's expiry.
  ASSERT_TRUE(waitUntil([&] { return m_clock.activeTimerCount() == expiryTimers + 1; }));
  // The clock may move only once the head timer is counted. Advanced earlier, the timer would
  // start afterwards with its full time still to run, and the read below would wait in vain.
  m_clock.advance(BrowserDropServer::kHeadTimeout.count());
  const RawReply closedEarly = readAll(silent);
  EXPECT_TRUE(closedEarly.bytes.isEmpty());
  // By the head time-out (a reset when it struck before the server read the line).
  EXPECT_TRUE(closedEarly.closedByServer || closedEarly.resetByServer);
}

// Idle connections hold their slot for the head time-out and not a moment
// longer, from any client address.
TEST_F(LinkServerTest, IdleConnectionsCloseAtTheHeadTimeout) {
  writeFile(path("a.txt"), "hello");
  const auto link = share({path("a.txt")});
  ASSERT_TRUE(link);
  const int timersBefore = m_clock.activeTimerCount();
  std::vector<int> idle;
  // Two connections from one address and one from another, so the time-out is checked both within
  // an address and across addresses.
  for (const quint32 client : {kClientB, kClientB, kClientC}) {
    idle.push_back(connectLoopback(link->port(), client));
    ASSERT_GE(idle.back(), 0);
  }
  ::send(idle.back(), "GET /api/me", 11, MSG_NOSIGNAL);  // a head begun, never ended
  ASSERT_TRUE(waitUntil([&] { return m_clock.activeTimerCount() == timersBefore + 3; }));

  // Stops one millisecond short of the time-out. The real 100 ms that follow give a close that
  // came too early time to reach the sockets.
  m_clock.advance(BrowserDropServer::kHeadTimeout.count() - 1);
  spinFor(100);
  for (const int fd : idle) {
    char byte = 0;
    // With MSG_DONTWAIT an open, silent connection gives -1, whereas one closed in the normal way
    // would give 0.
    EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), -1) << "still open before the time-out";
  }
  // The last millisecond ends all three, including the one that sent part of a head: the bytes it
  // sent did not extend its time.
  m_clock.advance(1);
  for (const int fd : idle) {
    const RawReply reply = readAll(fd);
    EXPECT_TRUE(reply.bytes.isEmpty());
    EXPECT_TRUE(reply.closedByServer || reply.resetByServer);
  }
  // A request that came in time is answered all the same.
  EXPECT_TRUE(rawGet(link->port(), "/api/meta/" + idOf(*link).toUtf8(), kClientB)
                  .bytes.startsWith("HTTP/1.1 200 OK"));
}

// A client that opens every connection it can, again and again, from one
// address holds only its own share; a browser elsewhere still downloads.
TEST_F(LinkServerTest, OneAddressesIdleConnectionsCannotStopAnothersDownload) {
  QByteArray content(1 << 20, Qt::Uninitialized);
  for (qsizetype i = 0; i < content.size(); ++i) {
    // The second term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is 1792 + 1, which is 1 modulo 256. A block sent twice or out of place therefore shows.
    content[i] = static_cast<char>(i * 7 + i / 251);
  }
  writeFile(path("big.bin"), content);
  const auto link = share({path("big.bin")});
  ASSERT_TRUE(link);
  const QByteArray blob = "/api/blob/" + idOf(*link).toUtf8();
  std::vector<int> idle;
  // Later rounds drop all the old connections and open as many again, so slots must also be given
  // back when clients close.
  for (int round = 0; round < 3; ++round) {
    for (const int fd : idle) {
      ::close(fd);
    }
    idle.clear();
    for (int i = 0; i < BrowserDropServer::kMaxConnections; ++i) {
      const int fd = connectLoopback(link->port(), kClientB, false);
      // The kernel completes a connection before the server accepts it, so success here does not
      // mean that the server gave it a slot.
      ASSERT_GE(fd, 0);
      idle.push_back(fd);
    }
    usleep(100 * 1000);  // the server has met them
    const RawReply download = rawGet(link->port(), blob, kClientC);
    EXPECT_TRUE(download.bytes.startsWith("HTTP/1.1 200 OK")) << "round " << round;
    EXPECT_TRUE(download.bytes.endsWith(content)) << "round " << round;
  }
  for (const int fd : idle) {
    ::close(fd);
  }
}

// With every slot taken by idle connections of other clients, a client
// address that holds none is still served.
TEST_F(LinkServerTest, AFullServerKeepsASlotForANewAddress) {
  // With 4 slots and 2 for each address, clients B and C fill the server exactly, each at its own
  // limit.
  makeServer([](auto& o) {
    o.maxConnections = 4;
    o.maxConnectionsPerAddress = 2;
  });
  writeFile(path("a.txt"), "hello");
  const auto link = share({path("a.txt")});
  ASSERT_TRUE(link);
  const int timersBefore = m_clock.activeTimerCount();
  std::vector<int> idle;
  for (const quint32 client : {kClientB, kClientB, kClientC, kClientC}) {
    idle.push_back(connectLoopback(link->port(), client));
  }
  // Four more timers mean that all four connections have been taken in and are waiting for their
  // heads; before that the server would not yet be full.
  ASSERT_TRUE(waitUntil([&] { return m_clock.activeTimerCount() == timersBefore + 4; }));
  const QByteArray meta = "/api/meta/" + idOf(*link).toUtf8();
  // The clock stands still, so no idle connection can reach its head time-out and free a slot that
  // way.
  EXPECT_TRUE(rawGet(link->port(), meta, kClientD).bytes.startsWith("HTTP/1.1 200 OK"));
  EXPECT_TRUE(rawGet(link->port(), meta, kClientA).bytes.startsWith("HTTP/1.1 200 OK"));
  for (const int fd : idle) {
    ::close(fd);
  }
}

TEST_F(LinkServerTest, FileRepliesStopAtTheAnnouncedSize) {
  writeFile(path("grow.bin"), "12345");
  writeFile(path("empty.bin"), "");
  writeFile(path("gone.bin"), "x");
  const auto grow = share({path("grow.bin")});
  const auto empty = share({path("empty.bin")});
  const auto gone = share({path("gone.bin")});
  ASSERT_TRUE(grow && empty && gone);
  // The three drops share one listener, so the port of any link would do.
  const quint16 port = grow->port();

  // The file doubles after the share, yet the size recorded then governs both the header and the
  // body: 5 bytes are announced and 5 are sent.
  writeFile(path("grow.bin"), "1234567890");
  const RawReply grown = rawGet(port, "/api/blob/" + idOf(*grow).toUtf8());
  EXPECT_TRUE(grown.bytes.contains("Content-Length: 5\r\n"));
  EXPECT_TRUE(grown.bytes.endsWith("\r\n\r\n12345"));

  const RawReply zero = rawGet(port, "/api/blob/" + idOf(*empty).toUtf8());
  EXPECT_TRUE(zero.bytes.contains("Content-Length: 0\r\n"));
  EXPECT_TRUE(zero.bytes.endsWith("\r\n\r\n"));
  EXPECT_TRUE(zero.closedByServer);

  // A blob needs its file at request time, so a vanished one is answered like an expired drop.
  QFile::remove(path("gone.bin"));
  EXPECT_EQ(rawGet(port, "/api/blob/" + idOf(*gone).toUtf8()).bytes, errorBytes("410 Gone"));
  // The metadata of a drop whose file vanished is still served.
  EXPECT_TRUE(rawGet(port, "/api/meta/" + idOf(*gone).toUtf8()).bytes.startsWith("HTTP/1.1 200"));
}

TEST_F(LinkServerTest, DropsExpireAndThePurgeStopsTheListener) {
  writeFile(path("a.txt"), "hello");
  const auto link = share({path("a.txt")});
  ASSERT_TRUE(link);
  const QByteArray id = idOf(*link).toUtf8();
  const quint16 port = link->port();

  m_clock.advance(1800 * 1000);  // exactly at the expiry: still live
  EXPECT_TRUE(m_server->lookupDrop(QString::fromUtf8(id)));
  EXPECT_TRUE(rawGet(port, "/api/meta/" + id).bytes.startsWith("HTTP/1.1 200 OK"));
  // One millisecond past the expiry the drop is gone, although the purge has not run yet: lookups
  // check the time themselves.
  m_clock.advance(1);
  EXPECT_EQ(rawGet(port, "/" + id).bytes, errorBytes("404 Not Found"));
  EXPECT_TRUE(m_server->drops().empty());  // the lookup removed it
  EXPECT_EQ(m_server->port(), port);       // the listener waits for the purge

  // 1,800,000 + 1 + 999 ms make 1801 seconds, one second after the expiry, when the purge finds no
  // drops left and the listener can go.
  m_clock.advance(999);  // 1801 s: the purge
  ASSERT_TRUE(waitUntil([&] { return m_server->port() == 0; }));
  EXPECT_EQ(connectLoopback(port), -1);
}

TEST_F(LinkServerTest, PurgeRemovesTunnelFilesAndSharedArchives) {
  writeFile(path("Photos/a.jpg"), "jpeg");
  writeFile(path("tunnel.bin"), "ciphertext");
  int saves = 0;
  // Counts how often the server asks for the tunnel drops to be saved, which should follow changes
  // to tunnel drops but not to local ones.
  m_server->setTunnelDropsSaver([&] { ++saves; });
  const auto folderLink = share({path("Photos")});
  ASSERT_TRUE(folderLink);
  const auto archive = m_server->lookupDrop(idOf(*folderLink));
  ASSERT_TRUE(archive);
  EXPECT_TRUE(QFile::exists(archive->fileURL));

  // Built by hand and inserted directly, so the test also schedules its expiry itself. The size
  // matches the 10 bytes of "ciphertext".
  Drop tunnel;
  tunnel.fileURL = path("tunnel.bin");
  tunnel.name = QStringLiteral("encname");
  tunnel.type = QStringLiteral("image/jpeg");
  tunnel.size = 10;
  tunnel.expires = m_clock.now().addSecs(86400);
  tunnel.isTunnel = true;
  const QString tunnelID = m_server->insertDropWithNewID(tunnel);
  m_server->scheduleExpiry(86400);

  m_clock.advance(1801 * 1000);  // the local drop's purge: only its archive goes
  // The archive's whole owned folder goes, not just the zip in it. Photos itself belongs to the
  // user and is not the drop's to delete.
  ASSERT_TRUE(waitUntil([&] { return !QFile::exists(archive->ownedFolder); }));
  EXPECT_NE(m_server->port(), 0);  // the tunnel drop keeps the listener
  EXPECT_EQ(saves, 0);
  EXPECT_TRUE(QFile::exists(path("tunnel.bin")));

  // Brings the total to 86,401 seconds, one past the tunnel drop's expiry. Unlike a plain shared
  // file, a tunnel drop's file is deleted with it, and the change is saved once.
  m_clock.advance((86401 - 1801) * 1000);
  ASSERT_TRUE(waitUntil([&] { return m_server->port() == 0; }));
  EXPECT_FALSE(QFile::exists(path("tunnel.bin")));
  EXPECT_EQ(saves, 1);
  EXPECT_FALSE(m_server->lookupDrop(tunnelID));
}

TEST_F(LinkServerTest, RevokeAndStopAllEndTheListener) {
  writeFile(path("a.txt"), "hello");
  const auto a = share({path("a.txt")});
  const auto b = share({path("a.txt")});
  ASSERT_TRUE(a && b);
  m_server->revokeDrop(idOf(*a));
  // Gives a listener that stopped too early time to do so; without the pause the next check could
  // pass before the stop took effect.
  spinFor(50);
  EXPECT_NE(m_server->port(), 0);
  m_server->revokeDrop(idOf(*b));
  ASSERT_TRUE(waitUntil([&] { return m_server->port() == 0; }));
  // A server whose listener has stopped can share again and opens a new one, which stopAll then
  // has to end as well.
  EXPECT_TRUE(share({path("a.txt")}));
  m_server->stopAll();
  ASSERT_TRUE(waitUntil([&] { return m_server->port() == 0; }));
  EXPECT_TRUE(m_server->drops().empty());
}

TEST_F(LinkServerTest, ConnectionsBeyondTheCapWaitForAFreeSlot) {
  makeServer([](auto& o) { o.maxConnections = 2; });
  writeFile(path("a.txt"), "hello");
  const auto link = share({path("a.txt")});
  ASSERT_TRUE(link);
  const int idle1 = connectLoopback(link->port());
  const int idle2 = connectLoopback(link->port());
  // Lets the server take in both idle connections first, so that the third is the one left over.
  usleep(100 * 1000);
  const int third = connectLoopback(link->port());  // waits, unread, for a slot
  ASSERT_GE(third, 0);
  const QByteArray request = "GET /api/meta/" + idOf(*link).toUtf8() + " HTTP/1.1\r\n\r\n";
  ::send(third, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL);
  // A receive time-out of 0.3 seconds turns the absence of a reply into -1 instead of blocking
  // forever. MSG_PEEK would leave an early byte in place for the later read.
  timeval shortWait{0, 300 * 1000};
  setsockopt(third, SOL_SOCKET, SO_RCVTIMEO, &shortWait, sizeof shortWait);
  char byte = 0;
  EXPECT_EQ(::recv(third, &byte, 1, MSG_PEEK), -1);  // no answer while the cap is reached
  ::close(idle1);
  // Closing idle1 has freed a slot, so the request already sent must now be answered; five seconds
  // bound the wait.
  timeval longWait{5, 0};
  setsockopt(third, SOL_SOCKET, SO_RCVTIMEO, &longWait, sizeof longWait);
  EXPECT_TRUE(readAll(third).bytes.startsWith("HTTP/1.1 200 OK"));
  ::close(idle2);
}

TEST_F(LinkServerTest, FoldersAndSeveralItemsDownloadAsZips) {
  writeFile(path("Photos/a/b.txt"), "bee");
  writeFile(path("one.txt"), "1");
  writeFile(path("two.txt"), "2");
  struct Case {
    QStringList items;
    QString archive;
    QStringList entries;
  };
  // A single folder gives its own name to the archive. Several items are put under one top folder,
  // named by their count like the archive.
  const Case cases[] = {
      {{path("Photos")}, QStringLiteral("Photos.zip"), {"Photos/", "Photos/a/", "Photos/a/b.txt"}},
      {{path("Photos"), path("one.txt"), path("two.txt")},
       QStringLiteral("Flicklet (3 items).zip"),
       {"Flicklet (3 items)/", "Flicklet (3 items)/Photos/", "Flicklet (3 items)/Photos/a/",
        "Flicklet (3 items)/Photos/a/b.txt", "Flicklet (3 items)/one.txt",
        "Flicklet (3 items)/two.txt"}},
  };
  for (const Case& c : cases) {
    const auto link = share(c.items);
    ASSERT_TRUE(link);
    const QByteArray id = idOf(*link).toUtf8();
    EXPECT_TRUE(rawGet(link->port(), "/api/meta/" + id)
                    .bytes.contains(R"(","type":"application/zip","size":)"));
    // curl saves it under the name of the disposition line.
    const QString downloads = path("downloads-" + QString::number(c.items.size()));
    QDir().mkpath(downloads);
    QProcess curl;
    curl.setWorkingDirectory(downloads);
    // The options make curl fail on an HTTP error (-f) and take the file name from
    // Content-Disposition (-O with -J), so the saved name checks that header.
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sfOJ"), QStringLiteral("http://127.0.0.1:%1/api/blob/%2")
                                             .arg(link->port())
                                             .arg(QString::fromUtf8(id))});
    ASSERT_TRUE(curl.waitForFinished(10000));
    const QString saved = downloads + QLatin1Char('/') + c.archive;
    ASSERT_TRUE(QFile::exists(saved)) << QDir(downloads).entryList().join(",").toStdString();
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), saved});
    ASSERT_TRUE(unzip.waitForFinished(10000));
    QStringList entries = QString::fromUtf8(unzip.readAllStandardOutput())
                              .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The expected lists are sorted, so the order of entries inside the archive does not matter.
    entries.sort();
    EXPECT_EQ(entries, c.entries);
  }
}

TEST_F(LinkServerTest, AReaderThatStopsReadingLosesItsSlot) {
  makeServer([](auto& o) {
    o.maxConnections = 1;
    o.sendStallTimeout = std::chrono::milliseconds(300);
  });
  // 64 MiB is meant to be far more than the socket buffers hold, so the server's sends really do
  // block on a client that does not read.
  writeFile(path("big.bin"), QByteArray(64 << 20, 'x'));
  const auto link = share({path("big.bin")});
  ASSERT_TRUE(link);
  const int stalled = connectLoopback(link->port());
  int small = 4096;
  setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const QByteArray request = "GET /api/blob/" + idOf(*link).toUtf8() + " HTTP/1.1\r\n\r\n";
  ::send(stalled, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL);
  // It never reads; once the stall time-out ends it, the next browser is served.
  const RawReply next = rawGet(link->port(), "/api/meta/" + idOf(*link).toUtf8());
  EXPECT_TRUE(next.bytes.startsWith("HTTP/1.1 200 OK"));
  ::close(stalled);
}

TEST_F(LinkServerTest, ASlowReaderThatKeepsReadingGetsTheWholeFile) {
  // The same short limit as for the stalled reader, but here it must start afresh whenever bytes
  // are taken and must not bound the whole download.
  makeServer([](auto& o) { o.sendStallTimeout = std::chrono::milliseconds(300); });
  const qint64 size = 24LL << 20;
  writeFile(path("big.bin"), QByteArray(size, 'x'));
  const auto link = share({path("big.bin")});
  ASSERT_TRUE(link);
  const int fd = connectLoopback(link->port());
  ASSERT_GE(fd, 0);
  // A small receive buffer keeps the server's sends paced by our reads: about
  // two seconds in all, never more than 300 ms without taking bytes.
  int window = 256 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  const QByteArray request = "GET /api/blob/" + idOf(*link).toUtf8() + " HTTP/1.1\r\n\r\n";
  ::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL);
  QByteArray buffer(256 * 1024, Qt::Uninitialized);
  qint64 received = 0;
  // At most 256 KiB are taken per read, so 24 MiB need at least 96 reads, or 2.4 seconds of
  // pauses, eight times the stall limit. The cap of 4000 keeps a broken transfer from looping
  // without end.
  for (int reads = 0; reads < 4000; ++reads) {
    const ssize_t n = ::recv(fd, buffer.data(), static_cast<size_t>(buffer.size()), 0);
    if (n <= 0) {
      break;
    }
    received += n;
    usleep(25 * 1000);
  }
  ::close(fd);
  EXPECT_GT(received, size);  // the head and every byte of the file
  // Leaves room for a reply head of less than 1024 bytes; anything beyond that would be surplus
  // data.
  EXPECT_LT(received, size + 1024);
}

TEST_F(LinkServerTest, TenParallelDownloadsArriveWhole) {
  const qint64 size = 200LL * 1000 * 1000;
  {
    // The inner scope closes the file, which writes out its buffered data, before it is hashed and
    // shared.
    QFile file(path("big.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0, n = 0; written < size; ++n) {
      for (qsizetype i = 0; i < block.size(); i += 8) {
        // Block number and offset give each word a different input, and multiplying by an odd
        // number modulo 2^64 keeps them different, so a block that is repeated or misplaced
        // changes the hash.
        const quint64 v =
            (static_cast<quint64>(n) << 32 | static_cast<quint64>(i)) * 0x9E3779B97F4A7C15ULL;
        memcpy(block.data() + i, &v, 8);
      }
      // The size is no multiple of the block: 190 full blocks leave a last piece of 770,560 bytes.
      const qint64 piece = std::min<qint64>(block.size(), size - written);
      file.write(block.constData(), piece);
      written += piece;
    }
  }
  const QByteArray expected = sha256Of(path("big.bin"));
  const auto link = share({path("big.bin")});
  ASSERT_TRUE(link);
  const QString blob =
      QStringLiteral("http://127.0.0.1:%1/api/blob/%2").arg(link->port()).arg(idOf(*link));
  std::vector<std::unique_ptr<QProcess>> downloads;
  // All ten are started before any is waited for, so that the downloads overlap.
  for (int i = 0; i < 10; ++i) {
    auto p = std::make_unique<QProcess>();
    // The pipe reports the exit status of sha256sum and not curl's, so a failed or cut-off
    // download shows up as a wrong hash.
    p->start(QStringLiteral("sh"),
             {QStringLiteral("-c"),
              QStringLiteral("curl -sf --max-time 100 '%1' | sha256sum").arg(blob)});
    downloads.push_back(std::move(p));
  }
  for (auto& p : downloads) {
    // Longer than curl's own limit of 100 seconds, so a hanging download ends by itself and is
    // reported through its hash.
    ASSERT_TRUE(p->waitForFinished(110000));
    // sha256sum prints 64 hex digits and then the file name, which is cut off here.
    EXPECT_EQ(p->readAllStandardOutput().left(64), expected);
  }
}

}  // namespace
}  // namespace flicklet::test
