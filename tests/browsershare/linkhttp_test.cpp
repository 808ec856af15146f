/*
 * Pins down the functions behind the link server with literal inputs and outputs: parsing a
 * request, finding the end of its head, building replies and JSON, and choosing the LAN address.
 * No socket or real network interface is involved, as the interface lists are written by hand. The
 * larger rule sets are tables, and their loops print the failing input or its index.
 */
#include <gtest/gtest.h>

#include "browsershare/lanaddress.h"
#include "browsershare/linkhttp.h"

namespace flicklet::linkhttp {
namespace {

using Kind = Request::Kind;

TEST(LinkHttp, RequestLineRulesAndRoutes) {
  struct Case {
    const char* head;
    Kind kind;
    // What remains after the route prefix, percent-decoded: %4B is K, so /%4B7QM2XA gives K7QM2XA.
    // A path that fits no route is a Page with the whole path, less a leading slash, as its id;
    // /api/meta/ with nothing behind it is such a path.
    const char* id;
  };
  // Drop is for empty input or bytes that aren't UTF-8. A lone GET or a line of spaces still gets
  // MethodNotAllowed, whose id is empty even when a path was given.
  const Case cases[] = {
      {"GET /K7QM2XA HTTP/1.1", Kind::Page, "K7QM2XA"},
      {"GET /K7QM2XA?x=1 HTTP/1.1", Kind::Page, "K7QM2XA?x=1"},  // the query stays in the id
      {"GET /api/meta/K7QM2XA?x=1 HTTP/1.1", Kind::Meta, "K7QM2XA?x=1"},
      {"GET /%4B7QM2XA HTTP/1.1", Kind::Page, "K7QM2XA"},
      {"GET /api/blob/%4B7QM2XA HTTP/1.1", Kind::Blob, "K7QM2XA"},
      {"GET  /K7QM2XA   HTTP/1.1", Kind::Page, "K7QM2XA"},  // runs of spaces are one separator
      {"GET / HTTP/1.1", Kind::Page, ""},
      {"GET /", Kind::Page, ""},  // no version
      {"GET /api/meta/ HTTP/1.1", Kind::Page, "api/meta/"},
      {"GET /api/blob/ HTTP/1.1", Kind::Page, "api/blob/"},
      {"GET /API/META/X HTTP/1.1", Kind::Page, "API/META/X"},
      {"GET /%zz HTTP/1.1", Kind::Page, "%zz"},  // malformed escape: used as it came
      {"GET /%4 HTTP/1.1", Kind::Page, "%4"},
      {"GET /%FF HTTP/1.1", Kind::Page, "%FF"},  // decodes to invalid UTF-8: as it came
      {"GET /%C3%A9 HTTP/1.1", Kind::Page, "\xc3\xa9"},
      {"GET K7QM2XA HTTP/1.1", Kind::Page, "K7QM2XA"},  // no leading slash: the whole path
      {"GET /a HTTP/1.1\r\nHost: x\r\nX: GET /b", Kind::Page, "a"},  // header lines are ignored
      {"HEAD / HTTP/1.1", Kind::MethodNotAllowed, ""},
      {"get / HTTP/1.1", Kind::MethodNotAllowed, ""},
      {"POST /api/blob/K7QM2XA HTTP/1.1", Kind::MethodNotAllowed, ""},
      {"GET", Kind::MethodNotAllowed, ""},
      {"   ", Kind::MethodNotAllowed, ""},
      {"\r\nGET / HTTP/1.1", Kind::MethodNotAllowed, ""},  // the first line is empty
      {"", Kind::Drop, ""},
      {"GET /\xff HTTP/1.1", Kind::Drop, ""},  // not UTF-8
  };
  for (const Case& c : cases) {
    const Request r = parseRequest(QByteArrayView(c.head));
    EXPECT_EQ(r.kind, c.kind) << c.head;
    EXPECT_EQ(r.id, QString::fromUtf8(c.id)) << c.head;
  }
}

TEST(LinkHttp, HeadScanFindsTheTerminatorAndEnforcesTheLimit) {
  EXPECT_EQ(scanRequestHead("GET / HTTP/1.1\r\n").state, HeadState::Incomplete);
  const HeadScan done = scanRequestHead("GET / HTTP/1.1\r\n\r\nbody\r\n\r\n");
  EXPECT_EQ(done.state, HeadState::Complete);
  // The length excludes the terminator: GET / HTTP/1.1 is 14 bytes. The first terminator counts,
  // not the one in the body.
  EXPECT_EQ(done.headLength, 14);
  // An empty head is complete with length 0; the request table above maps such input to Drop.
  EXPECT_EQ(scanRequestHead("\r\n\r\n").headLength, 0);

  // One byte under the limit is still Incomplete; one more makes exactly the limit and is
  // TooLarge.
  const QByteArray below(kHeadLimitBytes - 1, 'a');
  EXPECT_EQ(scanRequestHead(below).state, HeadState::Incomplete);
  EXPECT_EQ(scanRequestHead(below + 'a').state, HeadState::TooLarge);
  // A terminator wins over the size: the limit only applies while none is found.
  EXPECT_EQ(scanRequestHead(below + "a\r\n\r\n").state, HeadState::Complete);
}

TEST(LinkHttp, ErrorRepliesAreExactBytes) {
  EXPECT_EQ(errorReply(Status::MethodNotAllowed),
            "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain\r\nContent-Length: "
            "0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(errorReply(Status::Gone),
            "HTTP/1.1 410 Gone\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nCache-Control: "
            "no-store\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(errorReply(Status::NotFound).left(24), "HTTP/1.1 404 Not Found\r\n");
}

TEST(LinkHttp, FileReplyHeadQuotesAndSanitisesTheName) {
  // A quote would end the quoted filename early, so it is dropped there, while X-Name isn't quoted
  // and keeps it.
  EXPECT_EQ(fileReplyHead(QStringLiteral("a\"b.txt"), 5),
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
            "5\r\nContent-Disposition: attachment; filename=\"ab.txt\"\r\nX-Name: "
            "a\"b.txt\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
  // CR, LF and other control characters never reach a header line.
  const QByteArray injected = fileReplyHead(QStringLiteral("x\r\nSet-Cookie: a=b\t\x7f.txt"), 1);
  EXPECT_TRUE(injected.contains("filename=\"x__Set-Cookie: a=b__.txt\"\r\n"));
  EXPECT_TRUE(injected.contains("X-Name: x__Set-Cookie: a=b__.txt\r\n"));
  // The status line, six headers and the blank line make 8; a line break let through from the name
  // would make more.
  EXPECT_EQ(injected.count("\r\n"), 8);
  // Non-ASCII names go in as UTF-8.
  EXPECT_TRUE(
      fileReplyHead(QStringLiteral("caf\u00e9.txt"), 1).contains("X-Name: caf\xc3\xa9.txt"));
}

TEST(LinkHttp, MetaJsonEscapesAndKeepsTheRealName) {
  EXPECT_EQ(metaJson(QStringLiteral("a\"b.txt"), QStringLiteral("text/plain"), 5, 1800001800),
            R"({"name":"a\"b.txt","type":"text/plain","size":5,"exp":1800001800})");
  // The newline has a short escape, while tab and 0x01 take the four-digit form. The accented
  // letter and the slash stay as they are.
  EXPECT_EQ(jsonEscape(QStringLiteral("\\\"\n\t\x01\u00e9/")),
            QStringLiteral("\\\\\\\"\\n\\u0009\\u0001\u00e9/"));
  EXPECT_EQ(metaJson(QStringLiteral("\r"), QString(), 0, 0),
            R"({"name":"\u000d","type":"","size":0,"exp":0})");
}

TEST(LinkHttp, BuiltInPageUsesTheRoutesAndTextContent) {
  const QByteArray page = builtInReceivePage();
  EXPECT_TRUE(page.contains("<title>Flicklet</title>"));
  EXPECT_TRUE(page.contains("/api/meta/"));
  EXPECT_TRUE(page.contains("/api/blob/"));
  EXPECT_TRUE(page.contains("Link expired"));
  // Assigning to innerHTML would parse a file name chosen by the sender as markup.
  EXPECT_FALSE(page.contains("innerHTML"));
}

TEST(LanAddress, ChoiceFollowsTheInterfaceRules) {
  using lanaddress::InterfaceAddress;
  auto up = [](const char* name, const char* address) {
    return InterfaceAddress{QString::fromLatin1(name), true, false, true,
                            QString::fromLatin1(address)};
  };
  struct Case {
    std::vector<InterfaceAddress> entries;
    std::optional<QString> expected;
  };
  const InterfaceAddress loopback{QStringLiteral("lo"), true, true, true,
                                  QStringLiteral("127.0.0.1")};
  // These two stand before eno1 in their case, so taking the first entry without looking at its
  // flags would fail.
  InterfaceAddress down = up("eth1", "10.1.1.1");
  down.up = false;
  InterfaceAddress ipv6 = up("eth2", "fe80::1");
  ipv6.ipv4 = false;
  const std::vector<Case> cases = {
      {{up("foo7", "10.0.0.5"), up("eth0", "192.168.1.20")}, QStringLiteral("192.168.1.20")},
      {{up("foo7", "10.0.0.5")}, QStringLiteral("10.0.0.5")},
      {{up("enp3s0", "192.168.1.2"), up("wlp2s0", "192.168.1.3")}, QStringLiteral("192.168.1.3")},
      {{up("eth0", "169.254.3.4"), up("utun3", "10.8.0.1"), loopback}, std::nullopt},
      {{up("eth0", "100.64.0.1"), up("eth1", "100.127.255.254")}, std::nullopt},
      {{up("eth0", "100.63.0.1")}, QStringLiteral("100.63.0.1")},
      {{up("eth0", "100.128.0.1")}, QStringLiteral("100.128.0.1")},
      {{up("docker0", "172.17.0.1"), up("virbr0", "192.168.122.1"), up("br-1a2b", "172.18.0.1"),
        up("veth12", "10.2.0.1"), up("wg0", "10.3.0.1"), up("tailscale0", "10.4.0.1"),
        up("tap0", "10.5.0.1"), up("ppp0", "10.6.0.1")},
       std::nullopt},
      {{down, ipv6, up("eno1", "192.168.0.9")}, QStringLiteral("192.168.0.9")},
      {{}, std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(lanaddress::chooseAddress(cases[i].entries), cases[i].expected) << "case " << i;
  }
}

}  // namespace
}  // namespace flicklet::linkhttp
